// The commissioning plan file and the steps that take units, one at a time, from the factory address to
// their places, then check the bus.
#include "bus/commissioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

using namespace ktr::bus;

// A round trip: the text is parsed, written by PlanCsv and parsed again. The input also mixes in
// what the parser has to put up with: a leading comment, the header row, a space before a value, a
// blank line and a comment after a value.
TEST(CommissionPlan, ReadsEverySettingAndWritesItBack) {
    CommissionPlan plan;
    std::vector<std::string> problems;
    ASSERT_TRUE(
        ParsePlan("# rack 3\nsetting,value\nfactory, 2\nbaud,19200\nparity,even\nstop,2\n"
                  "profile,unit.json\ncheck,1-20,30\n\nstation,11 # first\nstation,12\nstation,2\n",
                  plan, problems));
    EXPECT_EQ(plan.factoryAddress, 2);
    EXPECT_EQ(plan.baud, 19200);
    EXPECT_EQ(plan.parity, "even");
    EXPECT_EQ(plan.stopBits, 2);
    EXPECT_EQ(plan.profile, "unit.json");
    // The range 1-20 gives 20 addresses and 30 one more, so 21. The list has to cover stations 11,
    // 12 and 2, or ParsePlan would refuse the plan.
    EXPECT_EQ(plan.check.size(), 21u);
    // Stations keep the order of their rows, not address order, because that is the order in which
    // the units are taken: 2 stays last.
    EXPECT_EQ(plan.stations, (std::vector<int>{11, 12, 2}));
    CommissionPlan again;
    ASSERT_TRUE(ParsePlan(PlanCsv(plan), again, problems)) << PlanCsv(plan);
    EXPECT_EQ(PlanCsv(again), PlanCsv(plan));
    // Compared as a list as well, because equal texts alone would not show a check row lost in the
    // first write: it would then be absent from both.
    EXPECT_EQ(again.check, plan.check);

    CommissionPlan bare;
    // One station row is the least a plan can hold, here with a CRLF line end and no header row.
    ASSERT_TRUE(ParsePlan("station,5\r\n", bare, problems));
    EXPECT_FALSE(bare.HasLineSettings());
    EXPECT_EQ(bare.factoryAddress, 1);
    // The factory row is written even though the input had none, with its default of 1, while
    // settings that were never given get no row. Lines end in CRLF.
    EXPECT_EQ(PlanCsv(bare), "setting,value\r\nfactory,1\r\nstation,5\r\n");
}

// A profile's name is the one free text of a plan: written so that a spreadsheet runs nothing and a
// comma or '#' stays in it, and read back to the same name.
TEST(CommissionPlan, AProfileNameASpreadsheetWouldRunIsWrittenInertAndReadBack) {
    // Each pair is a name and the whole row expected for it. A name starting with =, @, - or +
    // gets an apostrophe in front, and so does one that already reads '= so that taking one off
    // restores it; 'plain.json gets none and must lose none. A comma or # puts the value in quotes
    // with inner quotes doubled, after the apostrophe is added: ="q",1.json becomes
    // "'=""q"",1.json".
    const std::pair<std::string, std::string> cases[] = {
        {"=cmd|' C calc'!A0.json", "profile,'=cmd|' C calc'!A0.json\r\n"},
        {"@SUM(1).json", "profile,'@SUM(1).json\r\n"},
        {"-x.json", "profile,'-x.json\r\n"},
        {"+1.json", "profile,'+1.json\r\n"},
        {"'=already.json", "profile,''=already.json\r\n"},
        {"a,b#1.json", "profile,\"a,b#1.json\"\r\n"},
        {"=\"q\",1.json", "profile,\"'=\"\"q\"\",1.json\"\r\n"},
        {"'plain.json", "profile,'plain.json\r\n"},
        {"unit.json", "profile,unit.json\r\n"},
    };
    for (const auto& [name, row] : cases) {
        SCOPED_TRACE(name);
        CommissionPlan plan;
        plan.profile = name;
        plan.stations = {5};
        const std::string csv = PlanCsv(plan);
        // The CRLF in front ties the match to the start of a row and the one ending `row` to its
        // end, so extra characters on either side fail the test.
        EXPECT_NE(csv.find("\r\n" + row), std::string::npos) << csv;
        CommissionPlan again;
        std::vector<std::string> problems;
        // The message falls back to the whole text when the parser gave no problem, since
        // problems[0] would not exist then.
        ASSERT_TRUE(ParsePlan(csv, again, problems)) << (problems.empty() ? csv : problems[0]);
        EXPECT_EQ(again.profile, name);
    }
    // A hand-written plan may quote a value and comment after it.
    CommissionPlan plan;
    std::vector<std::string> problems;
    // The space before the opening quote is skipped, the # inside the quotes belongs to the name,
    // and the # after the closing quote starts a comment.
    ASSERT_TRUE(ParsePlan("profile, \"rack 3, #2.json\"  # the second rack\nstation,1\n", plan, problems));
    EXPECT_EQ(plan.profile, "rack 3, #2.json");
}

TEST(CommissionPlan, EveryProblemIsToldWithItsLineAndThePlanStaysAsItWas) {
    // `problems` holds the beginning of each expected message, in the order they are reported. The
    // number of messages must match exactly.
    struct Case {
        const char* text;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"station,11\nstation,12\nstation,11\n", {"line 3: station 11 is already in the plan (line 1)"}},
        {"station,0\nstation,248\nstation,x\n",
         {"line 1: station '0' is outside 1 to 247", "line 2: station '248' is outside 1 to 247",
          "line 3: station 'x' is outside 1 to 247"}},
        {"baud,43000\nstation,1\n", {"line 1: baud '43000' is not a rate the transmitter offers"}},
        {"parity,mark\nstop,1.5\nstation,1\n",
         {"line 1: parity 'mark' is none, even or odd", "line 2: stop '1.5' is 1 or 2"}},
        {"factory,0\nstation,1\n", {"line 1: factory address '0' is outside 1 to 247"}},
        {"stations,1\n", {"line 1: 'stations' is no plan setting", "the plan has no station rows"}},
        {"baud,9600\nbaud,19200\nstation,1\n", {"line 2: baud is given twice (first on line 1)"}},
        {"check,5-1\nstation,1\n", {"line 1: check: stations are addresses 1 to 247"}},
        {"profile,\nstation,1\n", {"line 1: profile needs a file name"}},
        {"# nothing\n", {"the plan has no station rows"}},
        {"check,7\nstation,11\nstation,12\nstation,13\n",
         {"line 1: check 7 leaves out the plan's stations 11-13, which the final check would never probe"}},
        {"station,5\ncheck,1-4,6\n", {"line 2: check 1-4,6 leaves out the plan's station 5"}},
        {"profile,\"a.json\nstation,1\n", {"line 1: profile: the quoted value has no closing quote"}},
        {"profile,\"a.json\" b\nstation,1\n", {"line 1: profile: 'b' follows the quoted value"}},
        // A direction control would show the row in another order than it is read.
        {"profile,\u202Enosj.a\nstation,1\n",
         {"line 1: 'profile,<U+202E>nosj.a' holds a direction control character"}},
        {"station,1 # \u2066x\nstation,2\n", {"line 1: 'station,1 # <U+2066>x' holds a direction control"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CommissionPlan plan;
        // A marker that no case contains: if a refused text had touched the caller's plan, 99
        // would be gone or have company.
        plan.stations = {99};
        std::vector<std::string> problems;
        EXPECT_FALSE(ParsePlan(c.text, plan, problems));
        EXPECT_EQ(plan.stations, std::vector<int>{99});
        // This has to stop the test on a mismatch, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(problems.size(), c.problems.size());
        // rfind with position 0 can match only at the very start, so this compares beginnings; a
        // message may run on after the expected text, as the last case relies on.
        for (std::size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
    }
}

// The finding is left at its default, which the tests below treat as a plain answer: LoneUnit
// accepts such a station.
StationFinding Answer(int address, std::uint16_t id) {
    StationFinding f;
    f.address = address;
    f.id = id;
    return f;
}

// Drives the steps with a script of results and gives the actions taken, as "find", "write address@1".
std::vector<std::string> Walk(Commissioning& c, const std::vector<std::optional<std::uint16_t>>& ids,
                              const std::vector<bool>& writes, const std::vector<StationFinding>& bus) {
    std::vector<std::string> actions;
    std::size_t nextId = 0;
    std::size_t nextWrite = 0;
    // The limit of 100 steps ends a run that keeps returning to Connect, as it does when no unit
    // is found; without it a faulty script would hang the test.
    for (int guard = 0; guard < 100 && c.Current().action != Action::Done; ++guard) {
        const Step s = c.Current();
        // The trailing + marks a step done at the plan's line settings, so "check bus@0+" differs
        // from a check at other settings.
        actions.push_back(std::string(ActionName(s.action)) + "@" + std::to_string(s.address) +
                          (s.planLine ? "+" : ""));
        switch (s.action) {
            case Action::Connect:
            case Action::ConnectAll:
                c.Connected();
                break;
            case Action::Find:
                // A unit is found at the factory address as long as an ID is left in the script,
                // and then no more. The script therefore needs one ID for each unit connected, a
                // repeated one included.
                c.Found(nextId < ids.size() ? std::optional<int>(c.Plan().factoryAddress) : std::nullopt);
                break;
            case Action::ReadId:
                // The index stays in range because a find succeeds only while an ID is left. An
                // empty entry plays a unit that was found but did not give its ID.
                c.IdRead(ids[nextId++]);
                break;
            case Action::WriteAddress:
            case Action::WriteLine:
            case Action::ApplyProfile:
                // One list serves address, line and profile writes in the order they come, and a
                // write past its end succeeds. An empty list thus means that all writes succeed,
                // and {true, true, true, false} fails the fourth.
                c.Written(nextWrite < writes.size() ? writes[nextWrite++] : true, "");
                break;
            case Action::CheckBus:
                c.Checked(bus);
                break;
            case Action::Done:
                break;
        }
    }
    return actions;
}

TEST(Commissioning, ThreeUnitsFromOneAddressEndWithTheBusChecked) {
    CommissionPlan plan;
    plan.stations = {11, 12, 13};
    plan.baud = 19200;
    Commissioning c(plan);
    const auto actions = Walk(c, {101, 102, 103}, {}, {Answer(11, 101), Answer(12, 102), Answer(13, 103)});
    const std::vector<std::string> one = {"connect@0", "find@0", "read ID@1", "write address@1"};
    EXPECT_EQ(actions[0], "connect@0");
    EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 4), one);
    EXPECT_EQ(actions[4], "write line settings@11");
    EXPECT_EQ(actions[5], "connect@0") << "the next unit";
    EXPECT_EQ(actions.back(), "check bus@0+") << "the bus is checked at the plan's line settings";
    // Five steps for each of three units (connect, find, read ID, write address, write line
    // settings), then connecting all of them and checking the bus: 17.
    EXPECT_EQ(actions.size(), 3u * 5u + 2u);
    EXPECT_TRUE(c.Succeeded());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.Records()[i].state, UnitState::Done);
        EXPECT_EQ(c.Records()[i].id, 101 + i);
        // The record keeps the address the unit was found at, not the one it was given.
        EXPECT_EQ(c.Records()[i].foundAt, 1);
    }
}

TEST(Commissioning, TheFinalCheckTellsEveryDepartureFromThePlan) {
    CommissionPlan plan;
    plan.stations = {11, 12, 13};
    Commissioning c(plan);
    StationFinding collision;
    collision.address = 12;
    collision.finding = Finding::Collision;
    // Address 13 is simply absent from the findings, which is how silence looks to the check. The
    // unit with ID 103 answers at 11 instead, so this one mix-up is told twice: as another ID at
    // 11 and as no answer at 13.
    Walk(c, {101, 102, 103}, {}, {Answer(11, 103), collision, Answer(40, 555)});
    EXPECT_FALSE(c.Succeeded());
    const std::vector<std::string> expected = {
        "address 11 (ID 101): ID 103 answers there",
        "address 12 (ID 102): garbled replies, likely two units at this address",
        "address 13 (ID 103): nothing answers",
        "address 40: not in the plan, answers with ID 555",
    };
    EXPECT_EQ(c.ProblemTexts(), expected);
    // The same as values, for each view to word.
    const std::vector<std::tuple<CheckFault, int, int, int>> typed = {
        {CheckFault::OtherId, 11, 101, 103},
        {CheckFault::Garbled, 12, 102, -1},
        {CheckFault::NothingAnswers, 13, 103, -1},
        {CheckFault::NotInPlan, 40, -1, 555},
    };
    ASSERT_EQ(c.Problems().size(), typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const CheckProblem& p = c.Problems()[i];
        EXPECT_EQ(p.fault, std::get<0>(typed[i])) << i;
        EXPECT_EQ(p.address, std::get<1>(typed[i])) << i;
        // An absent ID is flattened to -1, which no 16-bit ID can equal, so one comparison covers
        // both present and absent.
        EXPECT_EQ(p.plannedId ? *p.plannedId : -1, std::get<2>(typed[i])) << i;
        EXPECT_EQ(p.foundId ? *p.foundId : -1, std::get<3>(typed[i])) << i;
    }
}

// The check judges only what it probed, noise is no unit, and a unit heard late is told as late.
TEST(Commissioning, TheCheckJudgesOnlyTheAddressesItProbed) {
    CommissionPlan plan;
    plan.stations = {11, 12, 13};
    plan.check = {12, 13, 14, 15};  // a plan built in code: ParsePlan refuses this one
    Commissioning c(plan);
    EXPECT_EQ(c.CheckAddresses(), plan.check);
    StationFinding late = Answer(13, 103);
    late.finding = Finding::Late;
    StationFinding noise;
    noise.address = 15;
    noise.finding = Finding::Noise;
    // Two problems come out of five addresses. 11 was not probed, so it is told as unchecked
    // rather than silent, and 13 is late. 12 matches the plan, silence at 14 is right as no unit
    // belongs there, and noise at 15 counts as no unit.
    Walk(c, {101, 102, 103}, {}, {Answer(12, 102), late, noise});
    const std::vector<std::string> expected = {
        "address 11 (ID 101): not among the check's addresses, so not checked",
        "address 13 (ID 103): answers only after the answer allowance",
    };
    EXPECT_EQ(c.ProblemTexts(), expected);
    EXPECT_FALSE(c.Succeeded());

    CommissionPlan all;
    all.stations = {1};
    EXPECT_EQ(Commissioning(all).CheckAddresses().size(), 247u) << "no check row: every address";
}

// The find: the factory address alone, then the short scan of every other address when no unit was
// heard there (noise is no unit; a garbled reply or a refusal is for the operator); the lone unit is
// the one that answers, late or not.
TEST(Commissioning, TheFindProbesTheFactoryAddressThenTheOthersForTheLoneUnit) {
    CommissionPlan plan;
    // Other than the default of 1, so that a find fixed to address 1 would fail here.
    plan.factoryAddress = 3;
    plan.stations = {11};
    const Commissioning c(plan);
    EXPECT_EQ(c.FindAddresses(false), std::vector<int>{3});
    const std::vector<int> others = c.FindAddresses(true);
    // 247 addresses less the factory address, which has already been probed by then.
    EXPECT_EQ(others.size(), 246u);
    EXPECT_EQ(std::count(others.begin(), others.end(), 3), 0);
    EXPECT_EQ(others.front(), 1);
    EXPECT_EQ(others.back(), 247);

    auto heard = [](Finding finding) {
        StationFinding f;
        f.address = 3;
        f.finding = finding;
        return std::vector<StationFinding>{f};
    };
    EXPECT_TRUE(Commissioning::ShortScanNeeded({}));
    EXPECT_TRUE(Commissioning::ShortScanNeeded(heard(Finding::Noise)));
    EXPECT_FALSE(Commissioning::ShortScanNeeded(heard(Finding::Collision)));
    EXPECT_FALSE(Commissioning::ShortScanNeeded(heard(Finding::Refuses)));
    EXPECT_FALSE(Commissioning::ShortScanNeeded(heard(Finding::Answers)));

    EXPECT_FALSE(Commissioning::LoneUnit({}));
    // A refusal starts no short scan and yields no lone unit either, so it ends the find without
    // an address to write to.
    EXPECT_FALSE(Commissioning::LoneUnit(heard(Finding::Refuses)));
    EXPECT_EQ(Commissioning::LoneUnit(heard(Finding::Late)), 3);
    // Noise at 3 is passed over and the unit answering at 9 is taken.
    EXPECT_EQ(Commissioning::LoneUnit({heard(Finding::Noise)[0], Answer(9, 509)}), 9);
}

// A unit the short scan finds elsewhere than at the factory address is talked to where it answers.
TEST(Commissioning, AUnitFoundByTheShortScanIsTalkedToWhereItAnswers) {
    CommissionPlan plan;
    plan.stations = {11};
    // Line settings in the plan make a line write follow the address write, which the last two
    // checks need.
    plan.baud = 19200;
    Commissioning c(plan);
    c.Connected();
    c.Found(7);
    EXPECT_EQ(c.Records()[0].foundAt, 7);
    EXPECT_EQ(c.Current().action, Action::ReadId);
    EXPECT_EQ(c.Current().address, 7);
    c.IdRead(501);
    EXPECT_EQ(c.Current().action, Action::WriteAddress);
    EXPECT_EQ(c.Current().address, 7) << "the address is written where the unit answers";
    c.Written(true, "");
    EXPECT_EQ(c.Current().action, Action::WriteLine);
    EXPECT_EQ(c.Current().address, 11) << "then at its new address";
}

TEST(Commissioning, AnIdMetAgainIsWarnedAndThatUnitIsNotWritten) {
    CommissionPlan plan;
    plan.stations = {11, 12};
    plan.profile = "p.json";
    Commissioning c(plan);
    // Unit 2 first meets ID 101 again, stays the current unit and goes back to connect; the third
    // ID, 102, then completes it.
    const auto actions = Walk(c, {101, 101, 102}, {}, {Answer(11, 101), Answer(12, 102)});
    EXPECT_TRUE(c.Succeeded());
    ASSERT_EQ(c.Warnings().size(), 1u);
    EXPECT_EQ(c.Warnings()[0].kind, ktr::bus::RunWarning::IdAgain);
    // Counted from 0 here, while the text made from it says "unit 2".
    EXPECT_EQ(c.Warnings()[0].unit, 1u);
    EXPECT_EQ(c.Warnings()[0].id, 101);
    EXPECT_EQ(c.Warnings()[0].plannedAt, 11);
    EXPECT_EQ(WarningText(c.Warnings()[0]),
              "unit 2: ID 101 is already in the plan at address 11; nothing written, connect the next unit");
    // Unit 1: connect, find, ID, address, profile; unit 2: connect, find, ID (again), then the right one.
    EXPECT_EQ(actions[4], "apply profile@11");
    // Unit 1 takes steps 0 to 4, so unit 2 connects at 5, finds at 6 and reads the repeated ID at
    // 7. Step 8 is a connect where an address write would otherwise stand.
    EXPECT_EQ(actions[7], "read ID@1");
    EXPECT_EQ(actions[8], "connect@0");
    EXPECT_EQ(c.Records()[1].id, 102);
}

TEST(Commissioning, AFailedStepStopsTheRunWithThatUnitFailed) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::uint16_t>> ids;
        std::vector<bool> writes;
        std::size_t failedUnit;
        const char* note;
    };
    // In the second case unit 1 uses up the first two writes (address, line settings) and unit 2's
    // address the third, so the false falls on unit 2's line settings, index 1. In the third case
    // the empty ID still counts as an entry, so the find succeeds and the ID read is what fails.
    const Case cases[] = {
        {"the address does not read back", {101}, {false}, 0, "write address: "},
        {"the line settings do not read back",
         {101, 102},
         {true, true, true, false},
         1,
         "write line settings: "},
        {"the unit is gone before its ID",
         {std::nullopt},
         {},
         0,
         "the unit found at address 1 did not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommissionPlan plan;
        plan.stations = {11, 12, 13};
        // Gives the plan line settings; without them there would be no line write for the second
        // case to fail.
        plan.stopBits = 2;
        Commissioning run(plan);
        const auto actions = Walk(run, c.ids, c.writes, {});
        EXPECT_FALSE(run.Succeeded());
        EXPECT_EQ(run.Current().action, Action::Done);
        EXPECT_EQ(run.Records()[c.failedUnit].state, UnitState::Failed);
        EXPECT_EQ(run.Records()[c.failedUnit].note.rfind(c.note, 0), 0u) << run.Records()[c.failedUnit].note;
        // The run ends at the failure and does not go on to the next unit, so the later ones are
        // untouched.
        for (std::size_t i = c.failedUnit + 1; i < 3; ++i)
            EXPECT_EQ(run.Records()[i].state, UnitState::Pending);
        EXPECT_TRUE(run.Problems().empty()) << "no check after a failure";
        EXPECT_NE(actions.back().rfind("check", 0), 0u);
    }
}

TEST(Commissioning, NoUnitFoundAsksAgainWithoutWriting) {
    CommissionPlan plan;
    plan.stations = {11};
    Commissioning c(plan);
    c.Connected();
    // The run goes back to connect for the same unit, with a warning, and does not count this as a
    // failure.
    c.Found(std::nullopt);
    EXPECT_EQ(c.Current().action, Action::Connect);
    ASSERT_EQ(c.Warnings().size(), 1u);
    EXPECT_EQ(c.Warnings()[0].kind, ktr::bus::RunWarning::NoneAlone);
    EXPECT_EQ(c.Warnings()[0].factoryAddress, 1);
    EXPECT_EQ(WarningText(c.Warnings()[0]),
              "unit 1: no unit answered alone, at address 1 or in the short scan; nothing written");
    // Results that are not the current step's change nothing.
    c.Written(true, "");
    c.Checked({});
    EXPECT_EQ(c.Current().action, Action::Connect);
}

}  // namespace
