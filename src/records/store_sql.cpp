/*
 * Converts values to and from column form, and runs SQL so that the first failure stops the
 * statements after it. A Statement prepares its text when built, then binds and executes in Run
 * and looks columns up by name, recording failures in the Sql it refers to, which must outlive it.
 * Preparing and running both test failed() first, so callers can check once at the end.
 */
#include "records/store_sql.h"

#include <QMetaType>
#include <QSqlError>
#include <QSqlRecord>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace records::detail {

QVariant Real(double v) {
    // Infinities become a NULL of type double too, so they read back as NaN.
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}
double RealOf(const QVariant& v) {
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}
QVariant Text(const std::string& s) {
    return QString::fromStdString(s);
}
QVariant Str(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}
QVariant Big(std::int64_t v) {
    return QVariant(qlonglong(v));
}

bool Sql::Run(const QString& statement) {
    if (failed()) return false;
    QSqlQuery q(m_db);
    if (!q.exec(statement)) return Fail(q);
    return true;
}

Sql::Statement::Statement(Sql& sql, const QString& text) : m_sql(sql), m_q(sql.m_db) {
    if (!m_sql.failed() && !m_q.prepare(text)) m_sql.Fail(m_q);
}

bool Sql::Statement::Run(const QVariantList& values) {
    if (m_sql.failed()) return false;
    for (int i = 0; i < values.size(); ++i) m_q.bindValue(i, values[i]);
    if (!m_q.exec()) return m_sql.Fail(m_q);
    return true;
}

QVariant Sql::Statement::operator[](const char* column) const {
    // The cache keeps the caller's pointer, not a copy, so column names must outlive the
    // statement, as string literals do.
    for (const auto& [name, index] : m_columns) {
        if (std::strcmp(name, column) == 0) return m_q.value(index);
    }
    const int index = m_q.record().indexOf(QLatin1String(column));
    if (index < 0) {
        m_sql.Fail(QStringLiteral("the statement gives no column %1").arg(QLatin1String(column)));
        return {};
    }
    m_columns.emplace_back(column, index);
    return m_q.value(index);
}

bool Sql::Fail(const QSqlQuery& q) {
    if (!failed()) {
        m_error = q.lastError().text().trimmed();
        m_code = q.lastError().nativeErrorCode();
        // failed() means a non-empty m_error, so a driver that gives no text would otherwise leave
        // the failure unnoticed.
        if (m_error.isEmpty()) m_error = QStringLiteral("the statement failed");
    }
    return false;
}

void Sql::Fail(const QString& message) {
    if (!failed()) m_error = message;
}

}  // namespace records::detail
