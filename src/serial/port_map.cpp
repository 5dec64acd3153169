#include "serial/port_map.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace ktr {

namespace {

// Enumerating serial devices walks sysfs (or the registry); GetComPortList asks for 84 ports in a row
// and the window for a description of each port found.
QElapsedTimer& SystemPortsAge() {
    static QElapsedTimer age;
    return age;
}

const QList<QSerialPortInfo>& SystemPorts() {
    static QList<QSerialPortInfo> ports;
    QElapsedTimer& age = SystemPortsAge();
    if (!age.isValid() || age.elapsed() > 1000) {
        ports = QSerialPortInfo::availablePorts();
        age.start();
    }
    return ports;
}

#if !defined(Q_OS_WIN)
struct FixedRange {
    int firstPort;
    int count;
    const char* prefix;  // device node, followed by 0..count-1
};

// The common devices stay inside COM1..COM16, where the scanner looks.
constexpr FixedRange kFixedRanges[] = {
    {1, 4, "/dev/ttyS"},
    {5, 8, "/dev/ttyUSB"},
    {13, 4, "/dev/ttyACM"},
};
constexpr int kFirstListedPort = 17;

bool InFixedMap(const QString& path) {
    for (const auto& r : kFixedRanges) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!path.startsWith(prefix)) continue;
        bool ok = false;
        const int n = path.mid(prefix.size()).toInt(&ok);
        if (ok && n >= 0 && n < r.count) return true;
    }
    return false;
}

// ttyUSB2 before ttyUSB10: letters compared as text, a trailing number as a number.
bool NameLess(const QString& a, const QString& b) {
    auto split = [](const QString& s) {
        int i = s.size();
        while (i > 0 && s.at(i - 1).isDigit()) --i;
        return std::make_pair(s.left(i), i < s.size() ? s.mid(i).toLongLong() : -1LL);
    };
    const auto sa = split(a);
    const auto sb = split(b);
    if (sa.first != sb.first) return sa.first < sb.first;
    return sa.second < sb.second;
}

QStringList ListedDevices() {
    QStringList devices;
    for (const auto& info : SystemPorts()) {
        const QString path = info.systemLocation();
        if (!InFixedMap(path)) devices << path;
    }
    std::sort(devices.begin(), devices.end(), NameLess);
    return devices;
}
#endif

QString Resolved(const QString& path) {
#if defined(Q_OS_WIN)
    return path;
#else
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
#endif
}

bool SamePort(const QSerialPortInfo& info, const QString& target) {
#if defined(Q_OS_WIN)
    return info.portName().compare(target, Qt::CaseInsensitive) == 0;
#else
    return Resolved(info.systemLocation()) == target;
#endif
}

}  // namespace

// Unset, empty, a file or nothing there: the fixed map holds, as for anyone who never set it.
QString PortDirectory() {
    const QString dir = qEnvironmentVariable("KTR5160_PORT_DIR");
    return (!dir.isEmpty() && QFileInfo(dir).isDir()) ? dir : QString();
}

void RefreshSystemPorts() {
    SystemPortsAge().invalidate();
}

std::optional<QSerialPortInfo> SystemPortOf(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const QString target = Resolved(path);
    for (const auto& info : SystemPorts())
        if (SamePort(info, target)) return info;
    return std::nullopt;
}

QString PortDevicePath(int port) {
    if (port < 1) return {};
    const QString dir = PortDirectory();
    if (!dir.isEmpty()) {
        const QString entry = QDir(dir).filePath(QStringLiteral("COM%1").arg(port));
        const QFileInfo info(entry);
        // A dangling link is still an entry: the port exists and fails to open.
        return (info.exists() || info.isSymLink()) ? entry : QString();
    }
#if defined(Q_OS_WIN)
    return QStringLiteral("COM%1").arg(port);
#else
    for (const auto& r : kFixedRanges) {
        if (port >= r.firstPort && port < r.firstPort + r.count)
            return QString::fromLatin1(r.prefix) + QString::number(port - r.firstPort);
    }
    const QStringList listed = ListedDevices();
    const int index = port - kFirstListedPort;
    return index < listed.size() ? listed.at(index) : QString();
#endif
}

QString PortDescription(int port) {
    const QString path = PortDevicePath(port);
    if (path.isEmpty()) return {};
    if (const auto info = SystemPortOf(path)) {
        QStringList parts;
        if (!info->description().isEmpty()) parts << info->description();
        if (!info->manufacturer().isEmpty() && info->manufacturer() != info->description())
            parts << info->manufacturer();
        return parts.join(QStringLiteral(", "));
    }
    const QString target = Resolved(path);
    if (target.startsWith(QStringLiteral("/dev/pts/")))
        return QCoreApplication::translate("PortMap", "虚拟串口 ") + target;
    return {};
}

}  // namespace ktr
