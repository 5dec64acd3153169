/*
 * Picks the window's language from several sources, keeps the user's choice in an INI file and
 * loads the matching translators. ChooseLanguage starts from the saved choice and lets the
 * environment, then the arguments, override it. InstallTranslations alone sets g_current, which
 * the menu reads for its mark. A menu choice goes only to the file, so the file and g_current can
 * differ while the program runs.
 */
#include "language.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include "message_box.h"

namespace ktr {

namespace {

constexpr char kGroup[] = "Interface";
constexpr char kKey[] = "Language";
constexpr char kEnvironment[] = "KTR5160_LANG";

Language g_current = Language::Chinese;

// The application name stands in QSettings' organization place, so it names the INI file and must
// be set before the first call here.
QSettings Store() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName());
}

}  // namespace

// On failure `language` is left untouched. A prefix counts only with its separator: " EN-us "
// becomes "en-us" and gives English, while "enx" is refused.
bool ParseLanguage(const QString& text, Language& language) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("zh") || t.startsWith(QLatin1String("zh_")) ||
        t.startsWith(QLatin1String("zh-")) || t == QLatin1String("chinese")) {
        language = Language::Chinese;
        return true;
    }
    if (t == QLatin1String("en") || t.startsWith(QLatin1String("en_")) ||
        t.startsWith(QLatin1String("en-")) || t == QLatin1String("english")) {
        language = Language::English;
        return true;
    }
    return false;
}

QString LanguageCode(Language language) {
    return language == Language::English ? QStringLiteral("en") : QStringLiteral("zh");
}

LanguageChoice ChooseLanguage(QStringList& args) {
    LanguageChoice choice;
    choice.language = SavedLanguage();
    // The last source read wins whole: a valid one clears an earlier error, and an unknown one
    // drops even a saved English back to Chinese.
    auto take = [&](const QString& text, const QString& from) {
        Language language;
        if (ParseLanguage(text, language)) {
            choice.language = language;
            choice.error.clear();
        } else {
            choice.error =
                QStringLiteral("%1: unknown language \"%2\" (zh or en); the window stays in Chinese")
                    .arg(from, text);
            choice.language = Language::Chinese;
        }
    };
    const QString env = qEnvironmentVariable(kEnvironment);
    // A variable set to nothing counts as unset and reports no error.
    if (!env.isEmpty()) take(env, QLatin1String(kEnvironment));
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--lang")) {
            if (i + 1 < args.size()) {
                take(args[i + 1], QStringLiteral("--lang"));
                args.remove(i, 2);
            } else {
                // Unlike an unknown name, a missing one leaves the language chosen so far.
                choice.error = QStringLiteral("--lang needs a language (zh or en)");
                args.remove(i, 1);
            }
            // The removal moved the following argument into this slot; stepping back keeps the
            // loop from skipping it. With {app, --lang, en, x}, x lands at index 1 and is looked
            // at next.
            --i;
        } else if (a.startsWith(QLatin1String("--lang="))) {
            // 7 is the length of "--lang=". The text is taken before the removal because `a`
            // refers into args.
            take(a.mid(7), QStringLiteral("--lang"));
            args.remove(i, 1);
            --i;
        }
    }
    return choice;
}

void SaveLanguage(Language language) {
    QSettings store = Store();
    store.beginGroup(QLatin1String(kGroup));
    store.setValue(QLatin1String(kKey), LanguageCode(language));
}

// With nothing saved yet the text is empty, does not parse, and gives Chinese as well.
Language SavedLanguage() {
    QSettings store = Store();
    store.beginGroup(QLatin1String(kGroup));
    Language language = Language::Chinese;
    // A damaged entry keeps the window in Chinese.
    if (!ParseLanguage(store.value(QLatin1String(kKey)).toString(), language)) return Language::Chinese;
    return language;
}

Language CurrentLanguage() {
    return g_current;
}

bool InstallTranslations(Language language) {
    // Set before any loading, so a failed English load leaves the reported language at Chinese,
    // the one the source texts are in.
    g_current = Language::Chinese;
    // Both live as long as the application.
    static QTranslator qt;
    static QTranslator own;
    // Both come out first, so a repeated call does not leave the previous language's texts
    // installed.
    QCoreApplication::removeTranslator(&qt);
    QCoreApplication::removeTranslator(&own);
    const QString qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (language == Language::Chinese) {
        // A missing Qt translation is tolerated: it affects only Qt's own texts, so the result
        // stays true.
        if (qt.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    qtDir))
            QCoreApplication::installTranslator(&qt);
        return true;
    }
    if (qt.load(QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("qtbase"),
                QStringLiteral("_"), qtDir))
        QCoreApplication::installTranslator(&qt);
    if (!own.load(QStringLiteral(":/i18n/ktr5160-tool_en.qm"))) return false;
    // Installed after Qt's translator and therefore searched before it.
    QCoreApplication::installTranslator(&own);
    g_current = Language::English;
    return true;
}

}  // namespace ktr

namespace ktr {

void AddLanguageMenu(QWidget& window) {
    // The group is exclusive by default, so checking one entry unchecks the other. The window owns
    // the group, and the group owns the actions.
    auto* group = new QActionGroup(&window);
    // The mark starts at the language the window shows, which --lang or KTR5160_LANG may have chosen
    // over the saved one, and then follows the user's choice.
    const Language shown = CurrentLanguage();
    // Each language is named in its own words, so a reader of either finds it.
    const std::pair<Language, QString> entries[] = {{Language::Chinese, QStringLiteral("中文")},
                                                    {Language::English, QStringLiteral("English")}};
    for (const auto& [language, name] : entries) {
        auto* action = new QAction(name, group);
        action->setCheckable(true);
        action->setChecked(language == shown);
        // Connected to triggered, which setChecked does not emit, so setting the initial mark
        // saves nothing. The init-capture is needed because C++17 lambdas cannot capture a
        // structured binding by name.
        QObject::connect(action, &QAction::triggered, &window, [&window, language = language] {
            // Both must match before the click is ignored. With English saved but the program
            // started with --lang zh, clicking 中文 still has to replace the saved choice.
            if (language == SavedLanguage() && language == CurrentLanguage()) return;
            SaveLanguage(language);
            ShowMessage(&window, QCoreApplication::translate("Language", "下次启动时使用所选语言。"),
                        QString(), MsgIcon::Information);
        });
        window.addAction(action);
    }
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace ktr
