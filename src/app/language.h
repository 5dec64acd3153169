// The window's language: Chinese, the texts the window is written in, unless the user chooses
// English (--lang en, KTR5160_LANG=en, or the saved choice). Qt's own dialogs and buttons follow it.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ktr {

enum class Language { Chinese, English };

struct LanguageChoice {
    Language language = Language::Chinese;
    QString error;  // a --lang or KTR5160_LANG that names no language: told, Chinese kept
};

// "zh" or "en" (also "zh_CN", "en_US", "chinese", "english", any case); nullopt-like error otherwise.
bool ParseLanguage(const QString& text, Language& language);
QString LanguageCode(Language language);

// The language the arguments (--lang X or --lang=X), then the environment (KTR5160_LANG), then the
// saved choice ask for. The arguments it used are taken out of args.
LanguageChoice ChooseLanguage(QStringList& args);

// The saved choice, in the window's settings file beside its port settings ([Interface] Language).
void SaveLanguage(Language language);
Language SavedLanguage();

// Loads the window's translation and Qt's own for the language into the running application.
// Chinese loads Qt's Chinese (dialog buttons, the file dialog); English loads the window's English.
// Returns false, with nothing installed for the window's texts, when its translation is missing.
bool InstallTranslations(Language language);
// The language installed last; Chinese until InstallTranslations says otherwise.
Language CurrentLanguage();

// The window's own language setting: a context menu of the window (right click on its background, or
// the menu key) with "中文" and "English", the language shown marked; a choice is saved and takes
// effect at the next start.
void AddLanguageMenu(QWidget& window);

}  // namespace ktr
