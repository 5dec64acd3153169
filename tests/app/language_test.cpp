// The window's language: chosen by --lang, KTR5160_LANG or the saved choice, Chinese otherwise, and
// the form's captions in English once its translation is installed.
#include "language.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>

#include "sim_process.h"
#include "window_harness.h"

namespace {

class EnvironmentLanguage {
  public:
    explicit EnvironmentLanguage(const char* value) {
        if (value)
            qputenv("KTR5160_LANG", value);
        else
            qunsetenv("KTR5160_LANG");
    }
    ~EnvironmentLanguage() { qunsetenv("KTR5160_LANG"); }
};

TEST(Language, ArgumentsThenEnvironmentThenSavedChoiceAndChineseOtherwise) {
    struct Case {
        QStringList args;
        const char* env;
        const char* saved;
        ktr::Language expected;
        bool error;
        QStringList argsLeft;
    };
    using L = ktr::Language;
    const QString tool = QStringLiteral("ktr5160-tool");
    const Case cases[] = {
        {{tool}, nullptr, nullptr, L::Chinese, false, {tool}},
        {{tool, "--lang", "en"}, nullptr, nullptr, L::English, false, {tool}},
        {{tool, "--lang=EN_us", "-x"}, nullptr, nullptr, L::English, false, {tool, "-x"}},
        {{tool, "--lang", "zh"}, "en", "en", L::Chinese, false, {tool}},  // the argument wins
        {{tool}, "en", nullptr, L::English, false, {tool}},
        {{tool}, nullptr, "en", L::English, false, {tool}},
        {{tool}, nullptr, "klingon", L::Chinese, false, {tool}},  // a damaged setting keeps Chinese
        {{tool, "--lang", "fr"}, nullptr, "en", L::Chinese, true, {tool}},
        {{tool, "--lang"}, nullptr, nullptr, L::Chinese, true, {tool}},
        {{tool}, "deutsch", nullptr, L::Chinese, true, {tool}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " env " + (c.env ? c.env : "-") + " saved " +
                     (c.saved ? c.saved : "-"));
        SettingsFolder settings;
        if (c.saved) {
            QSettings store(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName());
            store.setValue(QStringLiteral("Interface/Language"), QString::fromLatin1(c.saved));
        }
        EnvironmentLanguage env(c.env);
        QStringList args = c.args;
        const ktr::LanguageChoice choice = ktr::ChooseLanguage(args);
        EXPECT_EQ(choice.language, c.expected);
        EXPECT_EQ(!choice.error.isEmpty(), c.error) << choice.error.toStdString();
        EXPECT_EQ(args, c.argsLeft);
    }
}

TEST(Language, TheSavedChoiceComesBack) {
    SettingsFolder settings;
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
    ktr::SaveLanguage(ktr::Language::English);
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::English);
    ktr::SaveLanguage(ktr::Language::Chinese);
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
}

TEST(Language, EnglishTranslatesTheFormAndChineseLeavesItAsWritten) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));
    {
        frmMain window;
        EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->text(),
                  QStringLiteral("Open"));
        EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("Command14"))->text(),
                  QStringLiteral("Read"));
        EXPECT_EQ(ktr::CurrentLanguage(), ktr::Language::English);
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
    frmMain window;
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->text(), QStringLiteral("打开"));
    EXPECT_EQ(ktr::CurrentLanguage(), ktr::Language::Chinese);
}

}  // namespace
