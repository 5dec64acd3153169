/*
 * Checks how a profile is read from JSON and how its patterns and templates then work on replies
 * and set points. ParseProfile is run on the example files, which must agree with the built-ins,
 * and on texts put together here. Bad texts must be refused with a reason that names the fault.
 * MatchReply and FillTemplate are tested directly, without a profile, and so is ReadJson, the
 * strict reader of the JSON text.
 */
#include "instruments/profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "instruments/dialogue.h"
#include "instruments/json_reader.h"

namespace {

using ins::Kind;

// Read as binary so that the parser gets the file's own bytes. A file that cannot be opened gives
// an empty text, which ParseProfile refuses, so the test fails there with the file's name.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a profile sends and reads, compared field by field.
void ExpectSameDialogue(const ins::Profile& a, const ins::Profile& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.line.baud, b.line.baud);
    EXPECT_EQ(a.line.dataBits, b.line.dataBits);
    EXPECT_EQ(a.line.parity, b.line.parity);
    EXPECT_EQ(a.line.stopBits, b.line.stopBits);
    EXPECT_EQ(a.commandEnd, b.commandEnd);
    EXPECT_EQ(a.replyEnd, b.replyEnd);
    EXPECT_EQ(a.init, b.init);
    // The first pair is spelled out to give the list its type; the braces after it take that type.
    // readReference and stability are not compared, which lets the block example, which adds just
    // those two, be held against plain scpi.
    for (auto [x, y] : {std::pair{&a.identity, &b.identity},
                        {&a.readTemperature, &b.readTemperature},
                        {&a.set, &b.set},
                        {&a.readSetPoint, &b.readSetPoint}}) {
        EXPECT_EQ(x->command, y->command);
        EXPECT_EQ(x->reply, y->reply);
    }
    EXPECT_EQ(a.minC, b.minC);
    EXPECT_EQ(a.maxC, b.maxC);
}

// Each example profile in docs/ is read and says exactly what its built-in says.
TEST(InstrumentProfiles, TheExampleFilesAreTheBuiltIns) {
    struct Case {
        const char* file;
        const char* builtIn;
        Kind kind;
    } cases[] = {{"ascii.json", "ascii", Kind::Source},
                 {"scpi.json", "scpi", Kind::Source},
                 {"scpi-reference.json", "scpi", Kind::Reference}};
    for (const Case& c : cases) {
        std::string error;
        const auto read = ins::ParseProfile(
            ReadFile(std::string(KTR5160_SOURCE_DIR "/docs/instruments/") + c.file), c.kind, error);
        ASSERT_TRUE(read) << c.file << ": " << error;
        const auto builtIn = ins::BuiltIn(c.builtIn, c.kind);
        ASSERT_TRUE(builtIn);
        ExpectSameDialogue(*read, *builtIn);
    }
    // The name alone does not choose a built-in: scpi exists as a source and as a reference, ascii
    // as a source only.
    EXPECT_FALSE(ins::BuiltIn("ascii", Kind::Reference));
    EXPECT_FALSE(ins::BuiltIn("modbus", Kind::Source));
    // The example of a block with a reference input and a stability query: the scpi block and those two.
    std::string error;
    const auto block = ins::ParseProfile(
        ReadFile(KTR5160_SOURCE_DIR "/docs/instruments/scpi-block-with-reference.json"), Kind::Source, error);
    ASSERT_TRUE(block) << error;
    ExpectSameDialogue(*block, *ins::BuiltIn("scpi", Kind::Source));
    ASSERT_TRUE(block->readReference);
    EXPECT_EQ(block->readReference->command, "MEAS:REF?");
    ASSERT_TRUE(block->stability);
    EXPECT_EQ(block->stability->query.command, "SOUR:STAB?");
    EXPECT_EQ(block->stability->stableWhen, "1");
}

// Builds a small valid profile and puts extra before the closing brace, so extra must be empty or
// start with a comma. The set point commands are added for a source only, so a text of kind
// "reference" is refused for what extra holds and not for them.
std::string Profile(const std::string& extra, const std::string& kind = "source") {
    std::string text = R"({"name": "block", "kind": ")" + kind +
                       R"(", "line": {"baud": 4800}, "commandEnd": "\r", "replyEnd": "\n",
        "identity": {"command": "ID?", "reply": "{s}"},
        "readTemperature": {"command": "T?", "reply": "T={t}"})";
    if (kind == "source")
        text += R"(, "set": {"command": "SP={t}"}, "readSetPoint": {"command": "SP?", "reply": "SP={t}"})";
    return text + extra + "}";
}

TEST(InstrumentProfiles, AProfileFileIsReadWithItsOptions) {
    std::string error;
    const auto p = ins::ParseProfile(
        Profile(R"(, "stability": {"command": "ST?", "reply": "{s}", "stableWhen": "STABLE"},
                   "readReference": {"command": "REF?", "reply": "REF={t}"},
                   "limits": {"minC": -20, "maxC": 120}, "decimals": 1, "init": ["UNIT C"])"),
        Kind::Source, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->line.baud, 4800);
    // The raw string holds a backslash and an r; the JSON reader turns that escape into the one
    // carriage return compared here.
    EXPECT_EQ(p->commandEnd, "\r");
    EXPECT_EQ(p->init, std::vector<std::string>{"UNIT C"});
    ASSERT_TRUE(p->stability);
    EXPECT_EQ(p->stability->stableWhen, "STABLE");
    ASSERT_TRUE(p->readReference);
    EXPECT_EQ(*p->minC, -20.0);
    EXPECT_EQ(*p->maxC, 120.0);
    EXPECT_EQ(p->decimals, 1);
}

// Every refusal names what is wrong, and nothing is read half.
TEST(InstrumentProfiles, BadProfilesAreRefusedWithAReason) {
    // The reason is a part of the expected message. Profile("") is valid as a source and refused
    // only because a reference is asked for. The texts with parity "mark" and kind "pump" lack
    // further fields as well, yet the reason must name the bad value and not just what is missing.
    struct Case {
        std::string text;
        Kind kind;
        const char* reason;
    } cases[] = {
        {"", Kind::Source, "line 1: the text ends where a value should be"},
        {"[1]", Kind::Source, "a profile is a JSON object"},
        {R"({"name": "a", "name": "b"})", Kind::Source, "the key \"name\" twice"},
        {"\xEF\xBB\xBF{}", Kind::Source, "a byte-order mark"},
        {Profile(R"(, "colour": "red")"), Kind::Source, "unknown field \"colour\""},
        {Profile(""), Kind::Reference, "this is a source's profile, not a reference's"},
        {Profile(R"(, "limits": {"minC": 50, "maxC": 10})"), Kind::Source,
         "\"minC\" must lie below \"maxC\""},
        {Profile(R"(, "limits": {"minC": 0, "maxC": 10})", "reference"), Kind::Reference,
         "a reference has no set-point limits"},
        {Profile(R"(, "decimals": 9)"), Kind::Source, "\"decimals\" must lie from 0 to 4"},
        {Profile(R"(, "stability": {"command": "S?", "reply": "ok", "stableWhen": "1"})"), Kind::Source,
         "\"reply\" must hold {s}"},
        {R"({"name": "x", "kind": "source", "line": {"baud": 9600}, "commandEnd": "\n", "replyEnd": "\n",
            "identity": {"command": "ID?", "reply": "{s}"}, "readTemperature": {"command": "T?", "reply": "T"},
            "set": {"command": "S {t}"}, "readSetPoint": {"command": "S?", "reply": "{t}"}})",
         Kind::Source, "\"reply\" must hold {t}"},
        {R"({"name": "x", "kind": "source", "line": {"baud": 9600}, "commandEnd": "\n", "replyEnd": "\n",
            "identity": {"command": "ID?", "reply": "{s}"}, "readTemperature": {"command": "T?", "reply": "{t}"},
            "set": {"command": "S"}, "readSetPoint": {"command": "S?", "reply": "{t}"}})",
         Kind::Source, "\"command\" must hold {t}"},
        {R"({"name": "x", "kind": "source", "line": {"baud": 9600, "parity": "mark"}})", Kind::Source,
         "\"parity\" must be"},
        {R"({"name": "x", "kind": "pump"})", Kind::Source, "\"kind\" must be"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a reason left by the one before cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(ins::ParseProfile(c.text, c.kind, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n  gave: " << error;
    }
}

TEST(InstrumentProfiles, RepliesMatchTheirPatterns) {
    // The whole reply must fit, apart from spaces around it: "25.0 C" does not match "{t}", but "
    // t: -5 C " matches "t: {t} C". A number may have a plus sign and an exponent, so
    // "+2.5000E+01" is 25. {s} needs at least one character.
    struct Case {
        const char* pattern;
        const char* reply;
        bool fits;
        double number;
        const char* text;
    } cases[] = {
        {"t: {t} C", "t: 25.03 C", true, 25.03, ""},
        {"t: {t} C", "  t: -5 C ", true, -5.0, ""},
        {"t: {t} C", "t: 25.03", false, 0, ""},
        {"t: {t} C", "t: abc C", false, 0, ""},
        {"{t}", "+2.5000E+01", true, 25.0, ""},
        {"{t}", "25.0 C", false, 0, ""},
        {"{t}", "", false, 0, ""},
        {"{t}", ".", false, 0, ""},
        {"{s}", "KTR BLOCK,1234,v2", true, 0, "KTR BLOCK,1234,v2"},
        {"{s}", "", false, 0, ""},
        {"state {s}.", "state STABLE.", true, 0, "STABLE"},
    };
    for (const Case& c : cases) {
        // Both start empty because a pattern fills only what it holds: after "{s}" the number must
        // still be 0, after "{t}" the text still "".
        double number = 0;
        std::string text;
        EXPECT_EQ(ins::MatchReply(c.pattern, c.reply, &number, &text), c.fits)
            << c.pattern << " / " << c.reply;
        if (c.fits) {
            EXPECT_DOUBLE_EQ(number, c.number) << c.reply;
            EXPECT_EQ(text, c.text) << c.reply;
        }
    }
}

TEST(InstrumentProfiles, TemplatesTakeTheSetPointInTheProfilesDecimals) {
    EXPECT_EQ(ins::FillTemplate("s={t}", 25.0, 2), "s=25.00");
    EXPECT_EQ(ins::FillTemplate("SOUR:TEMP {t}", -10.125, 1), "SOUR:TEMP -10.1");
    // Rounding -0.001 to two decimals would print "-0.00"; the sign has to go, so that zero is
    // sent as "0.00".
    EXPECT_EQ(ins::FillTemplate("s={t}", -0.001, 2), "s=0.00");
    EXPECT_EQ(ins::FillTemplate("s={t}", 80, 0), "s=80");
}

TEST(InstrumentJson, StrictReading) {
    ins::JsonValue v;
    std::string error;
    EXPECT_TRUE(ins::ReadJson(R"({"a": [1, -2.5e1, true, null, "x\u00e9\n"]})", v, error)) << error;
    // Must stop the test on a wrong size, since the items are indexed next.
    ASSERT_EQ(v.members.at("a").items.size(), 5u);
    EXPECT_EQ(v.members.at("a").items[1].number, -25.0);
    EXPECT_EQ(v.members.at("a").items[4].text, "x\xC3\xA9\n");
    for (const char* bad :
         {"{\"a\": 1,}", "[1,]", "01", ".5", "1.", "{\"a\" 1}", "[1] x", "\"\\u0000\"", "// c\n{}",
          "{'a': 1}", "\"open",
          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"})
        EXPECT_FALSE(ins::ReadJson(bad, v, error)) << bad;
}

}  // namespace
