// The monitor's context menu: Qt's own entries (copy, select all) and "保存到文件…", which writes the
// monitor's lines to a text file of the user's choice, so that a capture can be sent on whole.
#pragma once

#include <QString>

class QMenu;
class QPlainTextEdit;
class QWidget;

// Gives the monitor its menu.
void AddMonitorMenu(QPlainTextEdit* monitor);
// The menu the monitor shows; the caller owns it.
QMenu* MonitorMenu(QPlainTextEdit* monitor);
// The monitor's text as UTF-8 with the platform's line ends, written whole; empty when it was
// written, else why not ("无法保存 …: …").
QString SaveMonitor(const QPlainTextEdit* monitor, const QString& path);
