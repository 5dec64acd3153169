// Helpers for the main window's tests: captured message boxes, a private settings folder, the
// monitor as lines, and waiting on the real event loop.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "frm_main.h"
#include "message_box.h"
#include "serial/comm.h"

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral("\", \"")).prepend('"').append('"').toStdString() << ']';
}

struct CapturedMessage {
    QString text;
    QString title;
    MsgIcon icon;
};

// Every ShowMessage of the window lands here instead of in a blocking box.
class MessageCapture {
  public:
    MessageCapture() {
        SetMessageHook([this](const QString& text, const QString& title, MsgIcon icon) {
            messages.push_back({text, title, icon});
        });
    }
    ~MessageCapture() { SetMessageHook({}); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<CapturedMessage> messages;
};

// The per-user settings store moved into a fresh temporary folder for the life of the object.
class SettingsFolder {
  public:
    SettingsFolder() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path()); }
    QString Path() const { return m_dir.path(); }
    // The store the window uses: INI, user scope, the executable's name, group "Config".
    static std::unique_ptr<QSettings> Store() {
        auto store = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QCoreApplication::applicationName());
        store->beginGroup(QStringLiteral("Config"));
        return store;
    }
    static void Write(const QString& key, const QString& value) { Store()->setValue(key, value); }
    static QString Read(const QString& key) { return Store()->value(key).toString(); }
    static bool Has(const QString& key) { return Store()->contains(key); }

  private:
    QTemporaryDir m_dir;
};

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    return QTest::qWaitFor(done, timeoutMs);
}

// Lets the event loop run for a while (for "nothing happens" checks).
inline void Idle(int ms) {
    QTest::qWait(ms);
}

inline QLineEdit* Edit(frmMain& w, const char* name) {
    return w.findChild<QLineEdit*>(QLatin1String(name));
}
inline QComboBox* List(frmMain& w, const char* name) {
    return w.findChild<QComboBox*>(QLatin1String(name));
}
inline QPushButton* Button(frmMain& w, const char* name) {
    return w.findChild<QPushButton*>(QLatin1String(name));
}
inline QPlainTextEdit* Monitor(frmMain& w) {
    return w.findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
}

// The monitor's content as lines (a line ending CR LF is one block; the last, empty line is dropped).
inline QStringList MonitorLines(frmMain& w) {
    QStringList lines = Monitor(w)->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The frames logged after each "发送: " or "接收: " heading, in order.
inline QStringList LoggedFrames(frmMain& w, const QString& heading) {
    const QStringList lines = MonitorLines(w);
    QStringList frames;
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == heading) frames << lines.at(i + 1);
    return frames;
}
inline QStringList SentFrames(frmMain& w) {
    return LoggedFrames(w, QStringLiteral("发送: "));
}
inline QStringList ReceivedFrames(frmMain& w) {
    return LoggedFrames(w, QStringLiteral("接收: "));
}

// mbpoll as an independent holder of the port, a master that takes no lock of any kind: it reads
// register 41 of station 1 at 9600 bit/s every 200 ms and prints "[41]:" for each answer.
inline void StartMbpollHolder(QProcess& holder, const QString& link) {
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(
        QStringLiteral("stdbuf"),
        {QStringLiteral("-oL"), QStringLiteral("mbpoll"), QStringLiteral("-m"), QStringLiteral("rtu"),
         QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("-P"), QStringLiteral("none"),
         QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("4"),
         QStringLiteral("-r"), QStringLiteral("41"), QStringLiteral("-l"), QStringLiteral("200"), link});
}

// Selects the entry with this text; false when the list lacks it.
inline bool Select(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    if (index < 0) return false;
    list->setCurrentIndex(index);
    return true;
}

// Picks port and rate (and stop bits) and presses "打开"; true when the port is open afterwards.
inline bool OpenPort(frmMain& w, const QString& port, const QString& rate = QStringLiteral("9600"),
                     int stopBit = 0) {
    if (!Select(List(w, "ComboPort"), port) || !Select(List(w, "Combt"), rate)) return false;
    List(w, "StopBit")->setCurrentIndex(stopBit);
    Button(w, "cmdOpenPort")->click();
    return w.oComm && w.oComm->PortOpen();
}
