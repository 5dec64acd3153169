// "宋体" resolves to an installed face that has the glyphs of the window's Chinese texts.
#include "fonts.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QRawFont>

namespace {

// Checks a single physical face through QRawFont, since ordinary text drawing could hide a missing
// glyph by falling back to another font.
TEST(FontSubstitutes, SongResolvesToAFaceWithTheChineseGlyphs) {
    ASSERT_FALSE(CjkSubstituteFamily().isEmpty());
    for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
        SCOPED_TRACE(family.toStdString());
        QFont font(family);
        font.setPointSizeF(14.25);
        const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
        ASSERT_TRUE(raw.isValid());
        for (const QString& text : {QStringLiteral("实时温度"), QStringLiteral("NTC阻值(Ω)℃，"),
                                    QStringLiteral("通迅口偏移值设置传感器校验")}) {
            // Walks whole code points rather than UTF-16 units, as supportsCharacter expects.
            for (const char32_t ch : text.toUcs4()) {
                EXPECT_TRUE(raw.supportsCharacter(ch)) << "U+" << std::hex << unsigned(ch);
            }
        }
    }
}

TEST(FontSubstitutes, PreferTheSongFace) {
    // QFontInfo reports the family actually matched, not the one asked for.
    const QFontInfo info(QFont(QStringLiteral("宋体")));
    EXPECT_EQ(info.family(), CjkSubstituteFamily());
    // Applies just where the real face is absent and the Noto one is installed; elsewhere this
    // check is skipped.
    if (!QFontDatabase::hasFamily(QStringLiteral("宋体")) &&
        QFontDatabase::hasFamily(QStringLiteral("Noto Serif CJK SC"))) {
        EXPECT_EQ(CjkSubstituteFamily(), QStringLiteral("Noto Serif CJK SC"));
    }
}

TEST(AppIcon, IsInTheResourcesAt256Pixels) {
    const QImage png(QStringLiteral(":/icons/ktr5160-tool-256.png"));
    // An image that is missing or cannot be decoded has size 0 by 0, so this also proves that it
    // loads.
    EXPECT_EQ(png.size(), QSize(256, 256));
    EXPECT_FALSE(QIcon(QStringLiteral(":/icons/ktr5160-tool-256.png")).isNull());
}

}  // namespace
