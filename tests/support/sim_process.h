// Test helpers: a temporary port directory (KTR5160_PORT_DIR) and ktr5160-sim processes linked into it.
#pragma once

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

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// One simulator process. Start() waits until its link exists.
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
    QString LinkPath() const { return m_link; }
    // Everything the simulator printed so far (stdout and stderr).
    QByteArray Output();

private:
    std::unique_ptr<QProcess> m_proc;
    QString m_link;
    QByteArray m_output;
};
