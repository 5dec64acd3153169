// The CSV file of a live run: the header when the file is opened, then one row per cycle, each
// written through to the system before the next cycle, so a crash or a pulled adapter costs at most
// the row in progress.
#pragma once

#include <QDateTime>
#include <QString>

#include "transmitter/measurement_csv.h"

class MeasurementLog {
  public:
    MeasurementLog() = default;
    ~MeasurementLog() { Close(); }
    MeasurementLog(const MeasurementLog&) = delete;
    MeasurementLog& operator=(const MeasurementLog&) = delete;

    // Creates or replaces the file and writes the header; false with a message for the user. Only a
    // file, or a sink that never waits such as /dev/null, is taken: a FIFO, socket, directory or
    // terminal is refused without waiting for anything.
    bool Open(const QString& path, QString& error);
    // Writes one row whole; false with a message (and the log closed) when the file does not take it.
    bool Append(const ktr::MeasurementRow& row, QString& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    QString Path() const { return m_path; }
    qint64 Rows() const { return m_rows; }

  private:
    bool Write(const std::string& text, QString& error);

    int m_fd = -1;
    QString m_path;
    qint64 m_rows = 0;
};
