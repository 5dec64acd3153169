// The line the command line talks over: a COM port (the window's port map, KTR5160_PORT_DIR
// included), a device path, or tcp://HOST:PORT for RTU frames carried over TCP by a serial server.
#pragma once

#include <QIODevice>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace cli {

enum class Parity { None, Even, Odd };

struct LineSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1;
};

struct PortTarget {
    enum class Kind { Com, Path, Tcp } kind = Kind::Com;
    int com = 0;   // Kind::Com
    QString path;  // Kind::Path
    QString host;  // Kind::Tcp
    quint16 tcpPort = 0;
    QString Text() const;
};

// "COM3" (any case), "/dev/ttyUSB0" or another path, "tcp://192.168.1.20:4001"; nullopt with a
// message otherwise.
std::optional<PortTarget> ParsePortTarget(const std::string& text, std::string& error);

class Line {
  public:
    virtual ~Line() = default;
    virtual QIODevice* Device() = 0;
    // Reprograms an open serial line (after the device's own settings changed); false over TCP,
    // where the serial server's line is its own.
    virtual bool Reprogram(const LineSettings& settings, std::string& error) = 0;
    virtual bool Network() const = 0;
};

// Opens and programs the line; null with a message when it cannot. timeoutMs bounds a TCP connect.
std::unique_ptr<Line> OpenLine(const PortTarget& target, const LineSettings& settings, int timeoutMs,
                               std::string& error);

}  // namespace cli
