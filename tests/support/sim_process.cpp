/*
 * Runs the simulator as a child process for tests and keeps the port links it is reached by in a
 * temporary folder. While a PortDir lives, an environment variable points to that folder, so
 * processes started meanwhile inherit it. Start launches the simulator and returns once its link
 * leads to something; Control then sends command lines and waits for the answer in the process
 * output. That output is gathered in one buffer, which outlives the process until the next Start.
 * DumpBank is separate: it runs a short-lived process and parses what it prints.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>

PortDir::PortDir() {
    // A variable set to an empty value reads the same as an unset one, so this flag lets the
    // destructor tell them apart.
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

QString PortDir::Link(int port) const {
    return m_dir.path() + QStringLiteral("/COM%1").arg(port);
}

void PortDir::AddDeadLink(int port) {
    QFile::link(m_dir.path() + QStringLiteral("/no-such-device-%1").arg(port), Link(port));
}

bool PortDir::LinkById(const QString& name, int port) const {
    if (!QDir().mkpath(ByIdPath())) return false;
    // QFile::link does not replace an existing name, so the old link goes first. The new one
    // points to the COM link, not its target, and so follows whatever that link later leads to.
    RemoveById(name);
    return QFile::link(Link(port), ByIdPath() + QLatin1Char('/') + name);
}

void PortDir::RemoveById(const QString& name) const {
    QFile::remove(ByIdPath() + QLatin1Char('/') + name);
}

SimProcess::~SimProcess() {
    Stop();
}

// False leaves the process object in place, so Output and ExitCode can still tell why the start
// failed.
bool SimProcess::Start(const QString& linkPath, const QStringList& args) {
    Stop();
    m_link = linkPath;
    m_output.clear();
    m_exitCode = -1;
    QStringList all{QStringLiteral("--link"), linkPath};
    const qsizetype control = args.indexOf(QStringLiteral("--control"));
    if (control >= 0 && control + 1 < args.size()) {
        m_control = args[control + 1];
    } else {
        m_controlDir = std::make_unique<QTemporaryDir>();
        m_control = m_controlDir->filePath(QStringLiteral("control"));
        all << QStringLiteral("--control") << m_control;
    }
    all += args;
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(QStringLiteral(KTR5160_SIM_PATH), all);
    if (!m_proc->waitForStarted(5000)) return false;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        // exists() follows the link, so a dangling one left at this path does not count as ready.
        if (QFileInfo(linkPath).isSymLink() && QFileInfo::exists(linkPath)) {
            // The start line follows the link at once; have it in Output() from the start.
            while (!deadline.hasExpired() && !Output().contains('\n') && m_proc->state() == QProcess::Running)
                m_proc->waitForReadyRead(20);
            return true;
        }
        if (m_proc->state() == QProcess::NotRunning) return false;
        m_proc->waitForFinished(10);  // sleeps, and notices an early exit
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
    WaitFinished();
}

// Needs a process that has ended. Output and exit code must be taken before the reset discards
// them.
void SimProcess::WaitFinished() {
    m_output += m_proc->readAll();
    m_exitCode = m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
    m_proc.reset();
}

// Keeps the process object, unlike Stop; on a timeout the process is left running.
bool SimProcess::WaitForExit(int timeoutMs) {
    if (!m_proc) return true;
    if (m_proc->state() != QProcess::NotRunning && !m_proc->waitForFinished(timeoutMs)) return false;
    m_output += m_proc->readAll();
    return true;
}

bool SimProcess::Running() const {
    return m_proc && m_proc->state() == QProcess::Running;
}

QByteArray SimProcess::Output() {
    if (m_proc) m_output += m_proc->readAll();
    return m_output;
}

// -1 stands for still running, crashed or not yet run.
int SimProcess::ExitCode() const {
    if (m_proc) {
        if (m_proc->state() != QProcess::NotRunning) return -1;
        return m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
    }
    return m_exitCode;
}

qint64 SimProcess::Pid() const {
    return m_proc ? m_proc->processId() : 0;
}

bool SimProcess::Control(const QString& line, int timeoutMs) {
    if (!Running() || m_control.isEmpty()) return false;
    // The closing newline keeps the answer to "bath 40" from passing for that to "bath 4".
    const QByteArray done = "control: " + line.toUtf8() + '\n';
    const QByteArray refused = "control failed: " + line.toUtf8() + ':';
    // Searching from here skips answers to earlier, identical commands.
    const qsizetype from = Output().size();
    // On a FIFO without a reader, O_NONBLOCK makes the open fail at once instead of hanging.
    const int fd = ::open(QFile::encodeName(m_control).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const QByteArray text = line.toUtf8() + '\n';
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    if (!written) return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray out = Output();
        if (out.indexOf(done, from) >= 0) return true;
        if (out.indexOf(refused, from) >= 0) return false;
        if (!m_proc || m_proc->state() == QProcess::NotRunning) {
            // "quit" ends the process right after its acknowledgement.
            return m_output.indexOf(done, from) >= 0;
        }
        m_proc->waitForReadyRead(20);
    }
    return false;
}

// An empty map means the run failed, for example on refused options.
QMap<int, int> SimProcess::DumpBank(const QStringList& args) {
    QMap<int, int> bank;
    QProcess proc;
    proc.start(QStringLiteral(KTR5160_SIM_PATH), QStringList{QStringLiteral("--dump")} + args);
    if (!proc.waitForFinished(10000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return bank;
    for (const QByteArray& line : proc.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool regOk = false;
        bool valueOk = false;
        if (parts.size() != 2) continue;
        // Base 0 accepts the 0x prefix, so "0x003C 2500" stores 2500 under 60; values are read as
        // decimal.
        const int reg = parts[0].toInt(&regOk, 0);
        const int value = parts[1].toInt(&valueOk);
        if (regOk && valueOk) bank.insert(reg, value);
    }
    return bank;
}
