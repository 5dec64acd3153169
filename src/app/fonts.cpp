#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Song (serif) faces first, then sans faces that still carry the simplified Chinese glyphs.
const char* const kPreferred[] = {
    "Noto Serif CJK SC",  "Source Han Serif SC", "AR PL UMing CN",      "Noto Sans CJK SC",
    "Source Han Sans SC", "WenQuanYi Zen Hei",   "Droid Sans Fallback",
};

const QString kSongNames[] = {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("新宋体"),
                              QStringLiteral("NSimSun")};

QString& Chosen() {
    static QString family;
    return family;
}

}  // namespace

void InstallFontSubstitutes() {
    const QStringList installed = QFontDatabase::families();
    QStringList substitutes;
    for (const char* name : kPreferred) {
        const QString family = QString::fromLatin1(name);
        if (installed.contains(family, Qt::CaseInsensitive)) substitutes << family;
    }
    if (substitutes.isEmpty()) {
        // Any face that covers simplified Chinese beats empty boxes.
        const QStringList cjk = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!cjk.isEmpty()) substitutes << cjk.first();
    }
    const bool haveSong = installed.contains(kSongNames[0]);
    Chosen() = haveSong ? kSongNames[0] : substitutes.value(0);
    if (substitutes.isEmpty()) return;
    for (const QString& song : kSongNames) {
        if (installed.contains(song)) continue;  // the real face is there: use it
        QFont::removeSubstitutions(song);
        QFont::insertSubstitutions(song, substitutes);
    }
}

QString CjkSubstituteFamily() {
    return Chosen();
}
