// The client end of the simulator's line in plain POSIX, as a serial program would use the device.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "modbus/frame_codec.h"

namespace sim_test {

using ktr::Bytes;

Bytes Hex(const char* text);
Bytes Frame(const char* text);  // the message of a hex literal with its CRC appended
std::string Text(const Bytes& bytes);

// A burst is what arrived without a pause of more than 10 ms; atMs counts from the last Send().
struct Burst {
    Bytes bytes;
    double atMs = 0;
};

class LineClient {
  public:
    LineClient() = default;
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Open(const QString& path, int baud = 9600, int stopBits = 1);
    void Close();
    bool Program(int baud, int stopBits = 1);
    bool Send(const Bytes& bytes);
    // Everything that arrives until quietMs pass without a byte, or maxMs in all.
    std::vector<Burst> ReceiveBursts(int maxMs = 3000, int quietMs = 150);
    Bytes Receive(int maxMs = 3000, int quietMs = 150);
    Bytes Ask(const Bytes& request, int maxMs = 3000) { return Send(request) ? Receive(maxMs) : Bytes{}; }

  private:
    int m_fd = -1;
    double m_sentAt = 0;
};

// The lines of a --log file.
QStringList LogLines(const QString& path);

}  // namespace sim_test
