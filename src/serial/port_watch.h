// Which ports there are, which adapter each one is, and where an adapter went after an unplug.
//
// An adapter's identity is what stays when it is replugged: its name in the by-id directory
// (/dev/serial/by-id, or the folder KTR5160_BY_ID_DIR names, or by-id inside KTR5160_PORT_DIR) and
// its USB serial number. The node (ttyUSB0) and so the COMn may change; the identity does not.
//
// PortWatch follows the port directory (or /dev), the by-id and by-path directories and the present
// ports' own nodes with a file-system watcher, and rescans once a burst of changes is over; where no
// watch can be set, and while a followed adapter is away, it rescans every second. One PortWatch serves every
// user of the port: the window's list, the live run, and whatever else pauses while the line is away
// (PortLost) and resumes when it is back (PortBack).
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

namespace ktr {

struct PortIdentity {
    QString byId;          // the name in the by-id directory that leads to the device; "" when none
    QString serialNumber;  // the adapter's USB serial number; "" when it reports none
    QString description;   // what the system says of the device (PortDescription)
    quint16 vendorId = 0;
    quint16 productId = 0;

    // Something beyond the node tells this adapter from another.
    bool Known() const { return !byId.isEmpty() || !serialNumber.isEmpty(); }
    // The same adapter: the same by-id name, or (where either lacks one) the same serial number and
    // USB ids. Two unknown identities are never the same adapter.
    bool SameAdapter(const PortIdentity& other) const;
    // The text a saved port keeps ("by-id:NAME" or "serial:VVVV:PPPP:NUMBER"); "" when not Known.
    QString Key() const;
    // The identity a Key() names; not Known for any other text.
    static PortIdentity FromKey(const QString& key);
    // The lines the port list's tip adds below the device and its description: the serial number
    // and the by-id name, each where known; "" when neither is.
    QString Tip() const;
};

// The by-id directory the identities come from.
QString ByIdDirectory();

// The identity of the adapter behind a device path (a COMn link, a node, a by-id link).
PortIdentity IdentityOfDevice(const QString& device);

struct PortEntry {
    int port = 0;    // COMn
    QString device;  // the path the port map gives for it
    QString node;    // where that path leads (the device node itself)
    PortIdentity identity;
};

// The COMn there are now (1 to 100, their device present; a dangling entry is not), in order.
std::vector<PortEntry> PresentPorts();

// Of `ports`, those that open now (as the port list's probe does); heldPort, which this process
// has open itself, counts as found without being touched.
std::vector<int> OpenablePorts(const std::vector<int>& ports, int heldPort);

class PortWatch : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRescanMs = 1000;     // the light rescan, where there are no events
    static constexpr int kSettleMs = 100;      // events come in bursts (node, then links): one rescan
    static constexpr int kMostSettleMs = 500;  // a burst that goes on is rescanned this often

    explicit PortWatch(QObject* parent = nullptr);  // scans at once, then follows the directories

    const std::vector<PortEntry>& Ports() const { return m_ports; }
    std::optional<PortEntry> Entry(int port) const;
    // The COMn where this adapter is now.
    std::optional<int> Find(const PortIdentity& identity) const;
    // Looks again now (what the watcher's events and the timer do); tells what changed.
    void Rescan();
    // True when no event watch could be set and the timer alone keeps the list.
    bool Polling() const { return m_polling; }

    // The port a user has open, by its identity as it is now (an adapter without one is followed by
    // its COMn). PortLost comes once when its device goes, or when MarkLost says so first; PortBack
    // when the same adapter is present again, under whatever COMn, which is then the one followed.
    void Follow(int port);
    void StopFollowing();
    int Followed() const { return m_followed; }
    const PortIdentity& FollowedIdentity() const { return m_followedIdentity; }
    bool Away() const { return m_away; }
    // The user of the port saw it fail (a read error, or a reopen that failed after PortBack):
    // PortLost if not told yet, and PortBack again once it can be opened.
    void MarkLost();

  signals:
    void PortsChanged();
    void PortLost(int port);
    void PortBack(int lostPort, int port);

  private:
    void RescanSoon();
    void WatchPaths();
    void SetTimer();
    std::optional<int> FindFollowed() const;

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QElapsedTimer m_burst;  // since the first event the settle waits for
    QTimer m_rescan;
    std::vector<PortEntry> m_ports;
    bool m_polling = false;
    int m_followed = 0;
    QString m_followedNode;
    PortIdentity m_followedIdentity;
    bool m_away = false;
};

}  // namespace ktr
