// Every write the window sends is confirmed by reading it back: after the device has echoed the
// write, one read of exactly the registers written goes out (a request of its own, shown in the
// monitor, changing no field), and only a device that holds what was written gets "写入成功".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "request_queue.h"

class WriteConfirmation : public QObject {
    Q_OBJECT
  public:
    // monitor: appends one line to the window's monitor. Listens to the queue's ExchangeEnded; connect
    // it after the window's own handler, so the echo is logged before the read-back goes out.
    WriteConfirmation(RequestQueue* queue, std::function<void(const QString&)> monitor,
                      QObject* parent = nullptr);

    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);

  private:
    void SendReadBack(const Request& write);
    // The read of the registers `shown` wrote, at `station` or else the station written to.
    void QueueReadBack(const Request::WriteShown& shown, const QString& name,
                       std::optional<std::uint8_t> station);

    QPointer<RequestQueue> m_queue;
    std::function<void(const QString&)> m_monitor;
};

// The lines that tell how a write's confirmation ended (made here, not re-derived anywhere else).
// "写入成功: <write>": the device holds every value written.
QString WriteKeptLine(const Request::WriteShown& write);
// "写入未保持: <write>，设备中为0.00" (one register) or "…，设备中为CH1 0.00、CH8 39.50" (those that differ).
QString WriteNotKeptLine(const Request::WriteShown& write, const ktr::Bytes& readReply);
// "写入未确认: <write>，…": the read-back got no good reply (how it ended), or could not be sent (nullopt).
QString WriteUnconfirmedLine(const Request::WriteShown& write, std::optional<ktr::Outcome> readBack);
