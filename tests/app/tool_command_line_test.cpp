// ktr5160-tool's own command line: --help and --version answer at once, without a window or a display,
// and the manual page describes the options and the environment the program reads.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "modbus/version.h"

namespace {

// The defaults are those of a run that did not finish, so callers check finished before exitCode
// and out.
struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
};

// No display at all: a window could not even be tried.
ToolRun RunTool(const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited platform setting such as offscreen would let a window open without a display,
    // so it goes too.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(KTR5160_TOOL_PATH), args);
    ToolRun r;
    r.finished = tool.waitForFinished(10000);
    // A tool still running after 10 s did not just answer and end. It is killed and waited for
    // before the QProcess is destroyed.
    if (!r.finished) {
        tool.kill();
        tool.waitForFinished(2000);
        return r;
    }
    // exitCode() has meaning only after a normal exit, so a crash is reported as -1 and cannot
    // pass for 0.
    r.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    // Standard error stays separate, so a warning there cannot disturb the exact comparison of the
    // version line.
    r.out = QString::fromUtf8(tool.readAllStandardOutput());
    return r;
}

TEST(ToolCommandLine, HelpAndVersionAnswerWithoutAWindow) {
    for (const char* help : {"--help", "-h"}) {
        const ToolRun r = RunTool({QString::fromLatin1(help)});
        ASSERT_TRUE(r.finished) << help << " opened the window";
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_TRUE(r.out.contains("--lang zh|en")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("KTR5160_LANG")) << r.out.toStdString();
    }
    const ToolRun version = RunTool({QStringLiteral("--version")});
    ASSERT_TRUE(version.finished);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("ktr5160-tool %1\n").arg(QLatin1String(ktr::kToolVersion)));
}

TEST(ToolCommandLine, TheManualPageDescribesItsOptionsAndLanguage) {
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-tool.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    EXPECT_FALSE(page.contains("takes no command-line arguments"));
    // The page source writes a hyphen as \-, so --lang is looked for as \-\-lang; the doubled
    // backslashes are C++ escaping.
    for (const char* text : {"\\-\\-lang", "\\-\\-help", "\\-\\-version", ".B KTR5160_LANG"})
        EXPECT_TRUE(page.contains(QString::fromLatin1(text))) << text << " is not in ktr5160-tool.1";
}

}  // namespace
