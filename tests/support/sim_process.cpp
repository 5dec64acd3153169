#include "sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>

PortDir::PortDir() {
    m_hadPrevious = qEnvironmentVariableIsSet("KTR5160_PORT_DIR");
    m_previous = qgetenv("KTR5160_PORT_DIR");
    qputenv("KTR5160_PORT_DIR", m_dir.path().toLocal8Bit());
}

PortDir::~PortDir() {
    if (m_hadPrevious)
        qputenv("KTR5160_PORT_DIR", m_previous);
    else
        qunsetenv("KTR5160_PORT_DIR");
}

QString PortDir::Link(int port) const { return m_dir.path() + QStringLiteral("/COM%1").arg(port); }

void PortDir::AddDeadLink(int port) {
    QFile::link(m_dir.path() + QStringLiteral("/no-such-device-%1").arg(port), Link(port));
}

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const QString& linkPath, const QStringList& args) {
    Stop();
    m_link = linkPath;
    m_output.clear();
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(QStringLiteral(KTR5160_SIM_PATH), QStringList{QStringLiteral("--link"), linkPath} + args);
    if (!m_proc->waitForStarted(5000)) return false;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo(linkPath).isSymLink() && QFileInfo::exists(linkPath)) return true;
        if (m_proc->state() == QProcess::NotRunning) return false;
        QThread::msleep(10);
    }
    return false;
}

void SimProcess::Stop() {
    if (!m_proc) return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(5000)) {
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
    }
    m_output += m_proc->readAll();
    m_proc.reset();
}

bool SimProcess::Running() const { return m_proc && m_proc->state() == QProcess::Running; }

QByteArray SimProcess::Output() {
    if (m_proc) m_output += m_proc->readAll();
    return m_output;
}
