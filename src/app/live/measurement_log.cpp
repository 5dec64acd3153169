#include "live/measurement_log.h"

#include <QDir>

QString LocalIsoTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::fromStdString(ktr::IsoLocalTime(d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                                    t.second(), t.msec(), local.offsetFromUtc()));
}

bool MeasurementLog::Open(const QString& path, QString& error) {
    Close();
    m_file.setFileName(path);
    // Unbuffered: every row goes to the system at once, and a full disk fails that row's write.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("无法打开记录文件 %1: %2")
                    .arg(QDir::toNativeSeparators(path), m_file.errorString());
        return false;
    }
    m_path = path;
    m_rows = 0;
    if (!Write(ktr::MeasurementCsvHeader(), error)) return false;
    return true;
}

bool MeasurementLog::Append(const ktr::MeasurementRow& row, QString& error) {
    if (!m_file.isOpen()) return false;
    if (!Write(ktr::MeasurementCsvRow(row), error)) return false;
    ++m_rows;
    return true;
}

bool MeasurementLog::Write(const std::string& text, QString& error) {
    const qint64 size = static_cast<qint64>(text.size());
    const qint64 before = m_file.pos();
    const qint64 written = m_file.write(text.data(), size);
    if (written == size && m_file.flush()) return true;
    error = QStringLiteral("记录文件写入失败 %1: %2；记录已停止，测量继续")
                .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
    // A part of a row would read as a wrong row; take it back where the file allows.
    if (written > 0) m_file.resize(before);
    Close();
    return false;
}

void MeasurementLog::Close() {
    if (m_file.isOpen()) m_file.close();
}
