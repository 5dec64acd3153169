/*
 * Extends the text widget's standard context menu with a save entry. A right click builds a fresh
 * menu, its entry asks for a path, and the text is written there; a failure comes back as a string
 * and ends in a warning box.
 */
#include "monitor_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>

#include "message_box.h"
#include "records/whole_file.h"

namespace {

// The context here must equal the one in the QT_TRANSLATE_NOOP marks, or the lookup falls back to
// the source text.
QString Tr(const char* text) {
    return QCoreApplication::translate("MonitorMenu", text);
}

void AskAndSave(QPlainTextEdit* monitor) {
    const QString suggested = QDir::home().filePath(
        QStringLiteral("ktr5160-monitor-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path =
        QFileDialog::getSaveFileName(monitor->window(), Tr(QT_TRANSLATE_NOOP("MonitorMenu", "保存监视内容")),
                                     suggested, Tr(QT_TRANSLATE_NOOP("MonitorMenu", "文本文件 (*.txt)")));
    // A cancelled dialog gives an empty path.
    if (path.isEmpty()) return;
    const QString why = SaveMonitor(monitor, path);
    if (!why.isEmpty())
        ShowMessage(monitor->window(), why, Tr(QT_TRANSLATE_NOOP("MonitorMenu", "警告")), MsgIcon::Warning);
}

}  // namespace

QMenu* MonitorMenu(QPlainTextEdit* monitor) {
    QMenu* menu = monitor->createStandardContextMenu();
    menu->addSeparator();
    QAction* save = menu->addAction(Tr(QT_TRANSLATE_NOOP("MonitorMenu", "保存到文件…")));
    save->setObjectName(QStringLiteral("MonitorSave"));
    QObject::connect(save, &QAction::triggered, monitor, [monitor] { AskAndSave(monitor); });
    return menu;
}

void AddMonitorMenu(QPlainTextEdit* monitor) {
    monitor->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(monitor, &QWidget::customContextMenuRequested, monitor, [monitor](const QPoint& at) {
        QMenu* menu = MonitorMenu(monitor);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(monitor->viewport()->mapToGlobal(at));
    });
}

QString SaveMonitor(const QPlainTextEdit* monitor, const QString& path) {
    QString text = monitor->toPlainText();
    // Text already ending in a line end gets no second one; an empty monitor gives a single line
    // end.
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    const records::Status status = records::WriteWhole(path, text.toUtf8());
    if (status) return QString();
    // Both values go in with one arg() call, so a path such as "a%2.txt" keeps its "%2".
    return Tr(QT_TRANSLATE_NOOP("MonitorMenu", "无法保存 %1: %2"))
        .arg(QDir::toNativeSeparators(path), status.message);
}
