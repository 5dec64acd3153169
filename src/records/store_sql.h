// The records' SQL wrapper: a query that keeps its first failure's text, so that a run of statements is
// written straight on and checked once, and the conversions between a session's values and the columns.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace records::detail {

// Neither SQLite nor JSON keeps a NaN: both store "no value", which reads back as NaN.
QVariant Real(double v);
double RealOf(const QVariant& v);
QVariant Text(const std::string& s);
// A text column holds no NULL: an empty text stays empty.
QVariant Str(const QString& s);
QVariant Big(std::int64_t v);

// A query that says what failed: the statement's error text, first failure kept.
class Sql {
  public:
    explicit Sql(QSqlDatabase db) : m_db(std::move(db)) {}

    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& code() const { return m_code; }  // the server's code for the first failure, if any

    bool Run(const QString& statement);

    // A prepared statement, run once per row with the row's values.
    class Statement {
      public:
        Statement(Sql& sql, const QString& text);
        bool Run(std::initializer_list<QVariant> values) { return Run(QVariantList(values)); }
        bool Run(const QVariantList& values);
        // The next row of a SELECT; false at its end or after a failure.
        bool Next() { return !m_sql.failed() && m_q.next(); }
        // The current row's column of this name (as the SELECT names it, without a table's prefix); a
        // name the statement does not give fails it.
        QVariant operator[](const char* column) const;

      private:
        Sql& m_sql;
        QSqlQuery m_q;
        mutable std::vector<std::pair<const char*, int>> m_columns;  // looked up once per statement
    };

    bool Fail(const QSqlQuery& q);
    void Fail(const QString& message);

  private:
    QSqlDatabase m_db;
    QString m_error;
    QString m_code;
};

}  // namespace records::detail
