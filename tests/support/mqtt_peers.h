// A broker and MQTT clients for tests and benchmarks: a mosquitto of their own on a loopback port,
// mosquitto_sub reading a topic's messages as they come, mosquitto_pub sending one.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

namespace cli_test {

inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A mosquitto of the test's own: loopback, a port of its own, its store in a temporary folder (so a
// persistent subscriber's session outlives a restart), anonymous or with one user.
class Broker {
  public:
    explicit Broker(const QString& user = {}, const QString& password = {}) : m_port(FreePort()) {
        // Started as root, mosquitto would become user mosquitto, who may not read this folder.
        const passwd* me = ::getpwuid(::getuid());
        QString conf =
            QStringLiteral("listener %1 127.0.0.1\npersistence true\npersistence_location %2/\nuser %3\n")
                .arg(m_port)
                .arg(m_dir.path(), QString::fromLocal8Bit(me ? me->pw_name : "root"));
        if (user.isEmpty()) {
            conf += QStringLiteral("allow_anonymous true\n");
        } else {
            const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
            QProcess::execute(QStringLiteral("mosquitto_passwd"), {"-c", "-b", passwords, user, password});
            conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
        }
        QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (f.open(QIODevice::WriteOnly)) f.write(conf.toUtf8());
    }
    ~Broker() { Stop(); }
    // A line more of the broker's settings (before Start).
    void AddSetting(const QString& line) {
        QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (f.open(QIODevice::Append)) f.write((line + QLatin1Char('\n')).toUtf8());
    }
    // TLS on the listener, with this certificate and key (before Start).
    void SetTls(const QString& certFile, const QString& keyFile) {
        QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (f.open(QIODevice::Append))
            f.write(QStringLiteral("certfile %1\nkeyfile %2\n").arg(certFile, keyFile).toUtf8());
    }
    bool Start() {
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        m_proc->start(QStringLiteral("mosquitto"), {"-c", m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        if (!m_proc->waitForStarted(5000)) return false;
        for (int i = 0; i < 250; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(100)) return true;
            if (m_proc->state() == QProcess::NotRunning) return false;
            QThread::msleep(20);
        }
        return false;
    }
    // SIGTERM: the broker keeps its store, as a restart by its service manager does.
    void Stop() {
        if (!m_proc || m_proc->state() == QProcess::NotRunning) return;
        m_proc->terminate();
        if (!m_proc->waitForFinished(5000)) m_proc->kill();
        m_proc->waitForFinished(2000);
    }
    quint16 Port() const { return m_port; }
    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    QString Output() { return m_proc ? QString::fromUtf8(m_proc->readAll()) : QString(); }

  private:
    QTemporaryDir m_dir;
    quint16 m_port;
    std::unique_ptr<QProcess> m_proc;
};

struct Message {
    QString topic;
    QByteArray payload;
    QJsonObject Json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub -v at QoS 1; with an id, a persistent session that the broker keeps messages for while
// this subscriber is away (it connects again by itself).
class Subscriber {
  public:
    bool Start(const Broker& b, const QString& pattern, const QString& id = {}) {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(b.Port()), "-t", pattern, "-v", "-q", "1"};
        if (!id.isEmpty())
            args << "-c"
                 << "-i" << id;
        m_proc.start(QStringLiteral("mosquitto_sub"), args);
        return m_proc.waitForStarted(5000);
    }
    ~Subscriber() {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
    void Stop() {
        m_proc.terminate();
        m_proc.waitForFinished(2000);
    }
    const std::vector<Message>& Messages() {
        m_buffer += m_proc.readAllStandardOutput();
        for (int nl; (nl = m_buffer.indexOf('\n')) >= 0; m_buffer.remove(0, nl + 1)) {
            const QByteArray line = m_buffer.left(nl);
            const int space = line.indexOf(' ');
            m_messages.push_back(space < 0
                                     ? Message{QString::fromUtf8(line), {}}
                                     : Message{QString::fromUtf8(line.left(space)), line.mid(space + 1)});
        }
        return m_messages;
    }
    std::vector<Message> On(const QString& topic) {
        std::vector<Message> on;
        for (const Message& m : Messages())
            if (m.topic == topic) on.push_back(m);
        return on;
    }
    bool Saw(const QString& topic, const QByteArray& payload) {
        for (const Message& m : Messages())
            if (m.topic == topic && m.payload == payload) return true;
        return false;
    }
    // The last payload on the topic, empty before any.
    QByteArray Last(const QString& topic) {
        const auto on = On(topic);
        return on.empty() ? QByteArray() : on.back().payload;
    }
    bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs) return false;
            m_proc.waitForReadyRead(50);
        }
        return true;
    }

  private:
    QProcess m_proc;
    QByteArray m_buffer;
    std::vector<Message> m_messages;
};

inline void Publish(const Broker& b, const QString& topic, const QString& payload, bool retain = false) {
    QStringList args{"-h",    "127.0.0.1", "-p", QString::number(b.Port()), "-t", topic, "-m",
                     payload, "-q",        "1"};
    if (retain) args << "-r";
    QProcess::execute(QStringLiteral("mosquitto_pub"), args);
}

}  // namespace cli_test
