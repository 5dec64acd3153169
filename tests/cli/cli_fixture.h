// ktr5160-cli as a technician's script runs it: a process against simulators in a port directory.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "sim_process.h"

namespace cli_test {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    qint64 ms = 0;
    QJsonObject Json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

inline CliRun RunCli(const QStringList& args, int limitMs = 30000) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(KTR5160_CLI_PATH), args);
    CliRun r;
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("ktr5160-cli did not finish within %1 ms").arg(limitMs);
        return r;
    }
    r.ms = t.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// One channel of per-channel values in the JSON outputs' shape ([{"channel": 1, "value": .., "state": ..}]),
// by its number or its name "CH3"; an empty object when it is not there.
inline QJsonObject ChannelOf(const QJsonValue& channels, int channel) {
    for (const QJsonValue& c : channels.toArray())
        if (c.toObject().value("channel").toInt() == channel) return c.toObject();
    return {};
}
inline QJsonObject ChannelOf(const QJsonValue& channels, const QString& name) {
    return ChannelOf(channels, name.mid(2).toInt());
}
inline QJsonValue ChannelValue(const QJsonValue& channels, const QString& name) {
    return ChannelOf(channels, name).value("value");
}

// Per-channel values by channel name, {"CH1": 25.03, ...}, for a test that looks channels up by name.
inline QJsonObject ByChannelName(const QJsonValue& channels) {
    QJsonObject o;
    for (const QJsonValue& c : channels.toArray())
        o.insert(QStringLiteral("CH%1").arg(c.toObject().value("channel").toInt()),
                 c.toObject().value("value"));
    return o;
}

// "with COM1 --json read temps" as the argument list ktr5160-cli gets.
inline QStringList Args(const QString& text) {
    return text.split(' ', Qt::SkipEmptyParts);
}

class CliTest : public ::testing::Test {
  protected:
    // A simulator without noise at COMn, answering as its options say.
    SimProcess& StartSim(int port, const QStringList& args = {}) {
        sims.push_back(std::make_unique<SimProcess>());
        const bool started = sims.back()->Start(dir.Link(port), QStringList{"--noise", "0"} + args);
        EXPECT_TRUE(started) << sims.back()->Output().toStdString();
        return *sims.back();
    }
    // ktr5160-cli over TCP: socat bridges one connection on a loopback port to COMn, as a serial
    // server in transparent mode would, and ends with it.
    CliRun RunOverTcp(int port, const QStringList& args, int baud = 9600) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 tcp = probe.serverPort();
        probe.close();
        socat = std::make_unique<QProcess>();
        socat->start(QStringLiteral("socat"),
                     {QStringLiteral("tcp-listen:%1,bind=127.0.0.1,reuseaddr").arg(tcp),
                      QStringLiteral("FILE:%1,raw,echo=0,b%2").arg(dir.Link(port)).arg(baud)});
        EXPECT_TRUE(socat->waitForStarted(5000));
        // Listening once the port cannot be taken; a test connection would use up socat's one.
        for (int i = 0; i < 250; ++i) {
            QTcpServer taken;
            if (!taken.listen(QHostAddress::LocalHost, tcp)) break;
            taken.close();
            QThread::msleep(20);
        }
        CliRun r = RunCli(QStringList{"-p", QStringLiteral("tcp://127.0.0.1:%1").arg(tcp)} + args);
        // socat lingers on the line a moment after the connection ends; the next one must not share it.
        if (!socat->waitForFinished(5000)) socat->kill();
        socat->waitForFinished(2000);
        return r;
    }
    void TearDown() override {
        if (socat) {
            socat->kill();
            socat->waitForFinished(2000);
        }
    }

    PortDir dir;
    QTemporaryDir tmp;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::unique_ptr<QProcess> socat;
};

}  // namespace cli_test
