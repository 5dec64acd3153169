// The strict JSON check of the backup and session files: everything the grammar allows passes, Qt's
// leniencies do not.
#include "records/strict_json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Three groups of checks share this test: texts that must give an empty error, a table of refused
// texts with their messages, and two inputs built as QByteArray because a plain literal in the
// table would not serve.
TEST(StrictJson, AcceptsTheGrammarAndRefusesWhatQtWouldLetThrough) {
    // Keys are compared within one object only, so "a" may return in a nested or a sibling object,
    // as the last text does.
    for (const char* ok :
         {"{}", "[]", " {\"a\" : null , \"b\":true,\"c\":false}\n", "{\"a\":[1,-0,0.5,1e5,1E-5,-2.5e+3,0.0]}",
          "\"\\u00e9\\ud83d\\ude00\\n\\\"\\/\"", "{\"a\":{\"a\":1},\"b\":{\"a\":2}}"})
        EXPECT_EQ(records::StrictJsonError(ok), "") << ok;
    struct Bad {
        const char* text;
        // Compared with the end of the error, so an entry may leave out the position. Those that
        // name it pin it too, counting from 1: in {"a":1,"a":2} column 8 is the opening quote of
        // the second key.
        const char* message;
    };
    const Bad bads[] = {
        {"[.5]", "line 1, column 2: a number needs a digit before its point"},
        {"[1.]", "a number needs a digit after its point"},
        {"[-.5]", "a number needs a digit before its point"},
        {"[01]", "a number does not start with 0"},
        {"[-]", "a number needs a digit after its sign"},
        {"[+1]", "unexpected character '+'"},
        {"[1e]", "a number needs a digit in its exponent"},
        {"[NaN]", "unexpected character 'N'"},
        {"[Infinity]", "unexpected character 'I'"},
        {"[nul]", "not a JSON value"},
        {"{\"a\":1,\"a\":2}", "line 1, column 8: the key \"a\" appears twice in one object"},
        {"{\"a\":1,\"\\u0061\":2}", "the key \"a\" appears twice in one object"},
        {"{\"a\":1,}", "a key in double quotes expected"},
        {"{'a':1}", "a key in double quotes expected"},
        {"[1,]", "unexpected character ']'"},
        {"[1 2]", "',' or ']' expected"},
        {"{\"a\" 1}", "':' expected after a key"},
        {"\"a\tb\"", "a control character inside a string"},
        {"\"\\x\"", "unknown escape \\x"},
        {"\"\\u12\"", "\\u needs four hex digits"},
        {"\"abc", "the file ends inside a string"},
        {"[1] x", "text after the end of the JSON value"},
        {"{\n  \"a\": [1,\n  .5]}", "line 3, column 3: a number needs a digit before its point"},
        {"", "the file ends where a value was expected"},
        {"\xEF\xBB\xBF{}", "the file starts with a byte-order mark"},
        {"[\"a\\u0000b\"]", "line 1, column 4: a NUL character inside a string"},
        {"{\"a\\u0000\":1}", "a NUL character inside a string"},
    };
    // Each message ends with what is wrong, after where it is.
    for (const Bad& b : bads) {
        const std::string e = records::StrictJsonError(b.text);
        const std::string m = b.message;
        // The size test must come first: with an error shorter than m the unsigned subtraction
        // would wrap and compare would throw. An empty error, meaning the text was accepted, thus
        // fails the expectation instead.
        EXPECT_TRUE(e.size() >= m.size() && e.compare(e.size() - m.size(), m.size(), m) == 0)
            << b.text << ": " << e;
    }
    // The brackets balance, so depth is the only thing to refuse.
    EXPECT_NE(records::StrictJsonError(QByteArray(100, '[') + QByteArray(100, ']'))
                  .find("nested more than 64 deep"),
              std::string::npos);
    EXPECT_EQ(records::StrictJsonError(QByteArray("[\"a\0b\"]", 7)),
              "line 1, column 4: a NUL character inside a string");
}

// The document comes only from a text that passed; a refusal says why, and gives no document.
TEST(StrictJson, TheDocumentComesOnlyFromAStrictText) {
    std::string error;
    const auto doc = records::StrictJsonDocument(R"({"a":[1,2.5]})", error);
    // An assertion that stops the test, since the lines below dereference doc.
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(doc->object().value("a").toArray().at(1).toDouble(), 2.5);
    // The same error string is passed again, so this also shows that a refusal fills it after a
    // success left it empty.
    EXPECT_FALSE(records::StrictJsonDocument(R"({"a":1,"a":2})", error).has_value());
    EXPECT_EQ(error, "line 1, column 8: the key \"a\" appears twice in one object");
}

// Whatever Qt writes, as backup writes its file, passes.
TEST(StrictJson, QtsOwnOutputPasses) {
    QJsonArray offsets, bs;
    for (int i = 0; i < 8; ++i) {
        // Runs from -1.2 up to about -0.15, which makes Qt write negative fractions.
        offsets.append(-1.2 + i * 0.15);
        bs.append(i == 7 ? 65535 : 3950);
    }
    const QJsonObject o{{"format", "ktr5160-backup"},
                        {"version", 1},
                        {"saved", "2026-12-31T10:00:00.000+08:00"},
                        {"id", 4242},
                        {"offsets", offsets},
                        {"b_values", bs},
                        {"line", QJsonObject{{"baud", 9600}, {"parity", "none"}, {"stop", 1}}}};
    // The two formats differ in whitespace: Indented adds line breaks and spaces, Compact has
    // none.
    for (const auto format : {QJsonDocument::Indented, QJsonDocument::Compact})
        EXPECT_EQ(records::StrictJsonError(QJsonDocument(o).toJson(format)), "");
}

}  // namespace
