#include "transmitter/csv_cell.h"

#include <gtest/gtest.h>

#include <utility>

namespace ktr {
namespace {

TEST(CsvCell, TextsASpreadsheetWouldRunGetALeadingApostrophe) {
    const std::pair<const char*, const char*> cases[] = {
        {"=1+2", "'=1+2"},
        {"=cmd|' C calc'!A0.json", "'=cmd|' C calc'!A0.json"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"-", "'-"},
        {"+", "'+"},
        {"\tTAB", "'\tTAB"},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=a,b", "\"'=a,b\""},
        // Apostrophes already before a formula: one more, so that reading back takes off only ours.
        {"'=1", "''=1"},
        {"''@x", "'''@x"},
        // Not formulas: left as they are.
        {"'quoted", "'quoted"},
        {"a=b", "a=b"},
        {"PRT-100", "PRT-100"},
        {"", ""},
        {"'", "'"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text;
}

TEST(CsvCell, NumbersStayNumbers) {
    for (const char* number : {"-12.5", "+3", "-0", "25.03", "-.5", "-5.", "1e-3", "-2.5E+2", "65535"}) {
        EXPECT_FALSE(CsvFormulaLike(number)) << number;
        EXPECT_EQ(CsvField(number), number);
    }
    for (const char* formula : {"-1-1", "-1e", "-e5", "+.", "-1.2.3", "-12.5 ", "- 1"})
        EXPECT_TRUE(CsvFormulaLike(formula)) << formula;
}

TEST(CsvCell, EveryTextReadsBackAsWritten) {
    for (const char* text : {"=cmd|' C calc'!A0.json", "'=1", "''=1", "'plain", "-12.5", "-x", "a,b",
                             "say \"hi\"", "=\"a\",\"b\"", "@", "'", "''", "", "plain.json", "\tx", "'-5"}) {
        EXPECT_EQ(CsvFieldText(CsvField(text)), text) << text;
    }
}

TEST(CsvCell, DirectionControlsAreShownNotObeyed) {
    const std::pair<std::string, std::string> cases[] = {
        {"\u202DPRT\u202E#A12", "<U+202D>PRT<U+202E>#A12"},
        {"a\u202Ab\u202Bc\u202Cd", "a<U+202A>b<U+202B>c<U+202C>d"},
        {"\u2066x\u2067y\u2068z\u2069", "<U+2066>x<U+2067>y<U+2068>z<U+2069>"},
        {"l\u200Er\u200F\u061C", "l<U+200E>r<U+200F><U+061C>"},
        // Neighbours that reorder nothing stay: a zero-width joiner, an en dash, the ellipsis, CJK.
        {"a\u200Db\u2013c\u2026 校准员", "a\u200Db\u2013c\u2026 校准员"},
        {"plain", "plain"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(VisibleText(text), shown) << shown;
        EXPECT_EQ(HasDirectionControls(text), text != shown) << shown;
        EXPECT_EQ(CsvField(text), shown);
    }
    // A text cut inside a character is left as it is, and never read past its end.
    EXPECT_EQ(VisibleText("x\xE2\x80"), "x\xE2\x80");
}

}  // namespace
}  // namespace ktr
