// Test helpers: a temporary port directory (KTR5160_PORT_DIR) and ktr5160-sim processes linked into it.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A fresh directory of COMn links, set as KTR5160_PORT_DIR for the life of the object.
class PortDir {
  public:
    PortDir();
    ~PortDir();
    QString Path() const { return m_dir.path(); }
    QString Link(int port) const;  // Path()/COMn
    // A COMn entry that names no device (a port that does not open).
    void AddDeadLink(int port);
    // The by-id directory beside the COMn links (by-id inside this one), made on first use.
    QString ByIdPath() const { return m_dir.filePath(QStringLiteral("by-id")); }
    // As udev names a plugged adapter: by-id/NAME leading to COMn (false when it cannot be made);
    // RemoveById takes the name away again, as an unplug does.
    bool LinkById(const QString& name, int port) const;
    void RemoveById(const QString& name) const;

  private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// One simulator process. Start() waits until its link exists. Unless args name a --control FIFO,
// Start() adds one in a private directory, so Control() always works.
class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // ktr5160-sim --link linkPath <args>; false when the link did not appear within 5 s.
    bool Start(const QString& linkPath, const QStringList& args = {});
    void Stop();  // SIGTERM, then wait for the exit
    bool Running() const;
    // Waits for the process to end by itself (after "quit" or a signal sent by the test).
    bool WaitForExit(int timeoutMs = 5000);
    QString LinkPath() const { return m_link; }
    // Everything the simulator printed so far (stdout and stderr).
    QByteArray Output();

    // Sends one control command ("fault split 150", "set 0x0028 300", "flood 100", "quit") and waits
    // until the simulator has applied it; false when it refused the command or did not answer in time.
    bool Control(const QString& line, int timeoutMs = 5000);
    QString ControlPath() const { return m_control; }
    qint64 Pid() const;
    // Exit status of the last process, once it has finished (-1 while it runs or after a crash).
    int ExitCode() const;

    // The register bank the simulator would start with for these options: register -> 16-bit value.
    // Empty when the simulator refuses the options.
    static QMap<int, int> DumpBank(const QStringList& args = {});

  private:
    void WaitFinished();

    std::unique_ptr<QProcess> m_proc;
    std::unique_ptr<QTemporaryDir> m_controlDir;
    QString m_link;
    QString m_control;
    QByteArray m_output;
    int m_exitCode = -1;
};
