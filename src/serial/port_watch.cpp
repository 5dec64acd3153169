#include "serial/port_watch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

#include "serial/comm.h"
#include "serial/port_map.h"
#include "serial/sio.h"

namespace ktr {

namespace {

constexpr char kByIdKey[] = "by-id:";
constexpr char kSerialKey[] = "serial:";

QString Node(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// node -> its by-id name, for every entry of the by-id directory that leads somewhere.
QHash<QString, QString> ByIdNames() {
    QHash<QString, QString> names;
    const QDir dir(ByIdDirectory());
    if (!dir.exists()) return names;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString node = entry.canonicalFilePath();
        if (!node.isEmpty() && !names.contains(node)) names.insert(node, entry.fileName());
    }
    return names;
}

PortIdentity Identify(const QString& device, const QString& node, const QHash<QString, QString>& byId) {
    PortIdentity id;
    id.byId = byId.value(node);
    if (const auto info = SystemPortOf(device)) {
        id.serialNumber = info->serialNumber();
        if (info->hasVendorIdentifier()) id.vendorId = info->vendorIdentifier();
        if (info->hasProductIdentifier()) id.productId = info->productIdentifier();
        QStringList parts;
        if (!info->description().isEmpty()) parts << info->description();
        if (!info->manufacturer().isEmpty() && info->manufacturer() != info->description())
            parts << info->manufacturer();
        id.description = parts.join(QStringLiteral(", "));
    } else if (node.startsWith(QStringLiteral("/dev/pts/"))) {
        id.description = QCoreApplication::translate("PortWatch", "虚拟串口 ") + node;
    }
    return id;
}

bool SameEntries(const std::vector<PortEntry>& a, const std::vector<PortEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const PortIdentity& x = a[i].identity;
        const PortIdentity& y = b[i].identity;
        if (a[i].port != b[i].port || a[i].node != b[i].node || x.byId != y.byId ||
            x.serialNumber != y.serialNumber || x.description != y.description)
            return false;
    }
    return true;
}

}  // namespace

bool PortIdentity::SameAdapter(const PortIdentity& other) const {
    if (!byId.isEmpty() && !other.byId.isEmpty()) return byId == other.byId;
    return !serialNumber.isEmpty() && serialNumber == other.serialNumber && vendorId == other.vendorId &&
           productId == other.productId;
}

QString PortIdentity::Key() const {
    if (!byId.isEmpty()) return QLatin1String(kByIdKey) + byId;
    if (!serialNumber.isEmpty())
        return QLatin1String(kSerialKey) +
               QStringLiteral("%1:%2:")
                   .arg(vendorId, 4, 16, QLatin1Char('0'))
                   .arg(productId, 4, 16, QLatin1Char('0')) +
               serialNumber;
    return {};
}

PortIdentity PortIdentity::FromKey(const QString& key) {
    PortIdentity id;
    if (key.startsWith(QLatin1String(kByIdKey))) {
        id.byId = key.mid(static_cast<int>(qstrlen(kByIdKey)));
        // A name, never a path: the saved text cannot point outside the by-id directory.
        if (id.byId.contains(QLatin1Char('/'))) id.byId.clear();
    } else if (key.startsWith(QLatin1String(kSerialKey))) {
        const QString rest = key.mid(static_cast<int>(qstrlen(kSerialKey)));
        const QStringList parts = rest.split(QLatin1Char(':'));
        bool okVendor = false, okProduct = false;
        if (parts.size() >= 3) {
            const uint vendor = parts[0].toUInt(&okVendor, 16);
            const uint product = parts[1].toUInt(&okProduct, 16);
            const QString number = rest.section(QLatin1Char(':'), 2);
            if (okVendor && okProduct && vendor <= 0xFFFF && product <= 0xFFFF && !number.isEmpty()) {
                id.vendorId = static_cast<quint16>(vendor);
                id.productId = static_cast<quint16>(product);
                id.serialNumber = number;
            }
        }
    }
    return id;
}

QString PortIdentity::Tip() const {
    QStringList lines;
    if (!serialNumber.isEmpty()) lines << QCoreApplication::translate("PortWatch", "序列号: ") + serialNumber;
    if (!byId.isEmpty()) lines << QStringLiteral("by-id: ") + byId;
    return lines.join(QLatin1Char('\n'));
}

QString ByIdDirectory() {
    const QString own = qEnvironmentVariable("KTR5160_BY_ID_DIR");
    if (!own.isEmpty()) return own;
    const QString ports = PortDirectory();
    if (!ports.isEmpty()) return QDir(ports).filePath(QStringLiteral("by-id"));
    return QStringLiteral("/dev/serial/by-id");
}

PortIdentity IdentityOfDevice(const QString& device) {
    const QString node = Node(device);
    return Identify(device, node, ByIdNames());
}

std::vector<PortEntry> PresentPorts() {
    std::vector<PortEntry> ports;
    const QHash<QString, QString> byId = ByIdNames();
    for (int port = 1; port <= cComm::kPortProbeCount; ++port) {
        const QString device = PortDevicePath(port);
        if (device.isEmpty() || !QFileInfo::exists(device)) continue;
        PortEntry entry;
        entry.port = port;
        entry.device = device;
        entry.node = Node(device);
        entry.identity = Identify(device, entry.node, byId);
        ports.push_back(std::move(entry));
    }
    return ports;
}

std::vector<int> OpenablePorts(const std::vector<int>& ports, int heldPort) {
    std::vector<int> found;
    const SioListing listing;
    for (int port : ports) {
        if (port == heldPort) {
            found.push_back(port);
            continue;
        }
        if (sio_open(port) == SIO_OK) found.push_back(port);
        sio_close(port);
    }
    return found;
}

PortWatch::PortWatch(QObject* parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_rescan.setInterval(kRescanMs);
    connect(&m_settle, &QTimer::timeout, this, &PortWatch::Rescan);
    connect(&m_rescan, &QTimer::timeout, this, &PortWatch::Rescan);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortWatch::RescanSoon);
    // A port's node itself: its removal is told even when a node of the same name comes at once (a
    // pseudo-terminal's number is given to the next one made). A removed file leaves the watch; every
    // write to the line and a change of its times or mode do not, and are no news.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        if (m_watcher.files().contains(path)) return;
        if (path != m_followedNode) {
            RescanSoon();
            return;
        }
        Rescan();
        MarkLost();
    });
    m_ports = PresentPorts();
    WatchPaths();
    SetTimer();
}

// Every event of a burst (a node, then its by-id and by-path links) pushes the rescan back to
// kSettleMs after it, but never past kMostSettleMs after the first: a steady stream of changes costs
// a rescan every kMostSettleMs, not one per change.
void PortWatch::RescanSoon() {
    if (!m_settle.isActive()) m_burst.start();
    m_settle.start(static_cast<int>(std::clamp<qint64>(kMostSettleMs - m_burst.elapsed(), 0, kSettleMs)));
}

// The port directory (or /dev), the by-id and by-path directories and the folder they appear in
// (they exist only while some USB serial device is plugged in), each added once it exists; and the
// present ports' nodes themselves, not the folders they are in: /dev/pts changes whenever any program
// makes or closes a pseudo-terminal, and only a port's own node going is news.
void PortWatch::WatchPaths() {
    const QString root = PortDirectory().isEmpty() ? QStringLiteral("/dev") : PortDirectory();
    const QString byId = ByIdDirectory();
    const QString serialDir = QFileInfo(byId).path();
    const QStringList wantedDirs{root, byId, QDir(serialDir).filePath(QStringLiteral("by-path")), serialDir};
    const QStringList watchedDirs = m_watcher.directories();
    bool rootWatched = watchedDirs.contains(root);
    for (const QString& dir : wantedDirs) {
        if (watchedDirs.contains(dir) || !QFileInfo(dir).isDir()) continue;
        const bool added = m_watcher.addPath(dir);
        if (dir == root) rootWatched = added;
    }
    m_polling = !rootWatched;

    QStringList wantedNodes;
    for (const PortEntry& e : m_ports) wantedNodes << e.node;
    if (!m_followedNode.isEmpty()) wantedNodes << m_followedNode;
    const QStringList watchedNodes = m_watcher.files();
    for (const QString& node : watchedNodes)
        if (!wantedNodes.contains(node)) m_watcher.removePath(node);
    for (const QString& node : wantedNodes)
        if (!watchedNodes.contains(node) && QFileInfo::exists(node)) m_watcher.addPath(node);
}

void PortWatch::SetTimer() {
    const bool wanted = m_polling || m_away;
    if (wanted && !m_rescan.isActive()) m_rescan.start();
    if (!wanted) m_rescan.stop();
}

std::optional<PortEntry> PortWatch::Entry(int port) const {
    for (const PortEntry& e : m_ports)
        if (e.port == port) return e;
    return std::nullopt;
}

std::optional<int> PortWatch::Find(const PortIdentity& identity) const {
    if (!identity.Known()) return std::nullopt;
    for (const PortEntry& e : m_ports)
        if (e.identity.SameAdapter(identity)) return e.port;
    return std::nullopt;
}

std::optional<int> PortWatch::FindFollowed() const {
    if (m_followedIdentity.Known()) return Find(m_followedIdentity);
    if (Entry(m_followed)) return m_followed;
    return std::nullopt;
}

void PortWatch::Rescan() {
    m_settle.stop();
    RefreshSystemPorts();
    std::vector<PortEntry> now = PresentPorts();
    const bool changed = !SameEntries(now, m_ports);
    m_ports = std::move(now);
    // After the scan: a new port's node is watched from now on; anything that came while no watch
    // was set is in this scan.
    WatchPaths();
    if (changed) emit PortsChanged();

    if (m_followed != 0 && !m_away) {
        // Gone, or its entry now leads to another device: what was open is not there any more.
        const auto entry = Entry(m_followed);
        if (!entry || entry->node != m_followedNode) {
            m_away = true;
            emit PortLost(m_followed);
        }
    }
    if (m_followed != 0 && m_away) {
        if (const auto port = FindFollowed()) {
            const int lost = m_followed;
            const PortIdentity identity = m_followedIdentity;
            Follow(*port);
            if (!m_followedIdentity.Known()) m_followedIdentity = identity;
            emit PortBack(lost, *port);
        }
    }
    SetTimer();
}

void PortWatch::Follow(int port) {
    const QString device = PortDevicePath(port);
    m_followed = port;
    m_followedNode = Node(device);
    m_followedIdentity = IdentityOfDevice(device);
    m_away = false;
    // A watch already held under this name may be a node gone since, whose number the next pseudo-
    // terminal was given: its news, still on its way, would be told as this node's going. Watched
    // afresh, the old watch's news is dropped with it.
    if (m_watcher.files().contains(m_followedNode)) m_watcher.removePath(m_followedNode);
    WatchPaths();
    SetTimer();
}

void PortWatch::StopFollowing() {
    m_followed = 0;
    m_followedNode.clear();
    m_followedIdentity = PortIdentity();
    m_away = false;
    WatchPaths();
    SetTimer();
}

void PortWatch::MarkLost() {
    if (m_followed == 0) return;
    if (!m_away) {
        m_away = true;
        emit PortLost(m_followed);
    }
    SetTimer();
}

}  // namespace ktr
