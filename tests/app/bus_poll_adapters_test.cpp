// The bus poll through both of its adapters: the window's (a read as a request of the main window's
// channel, the exchange's end back to the poll) and the command line's (a read as the session's
// request text, its result back). The same cases, judged by the one judge on the same bytes, give the
// same requests on the line and the same log rows and station states in both.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bus/bus_poll.h"
#include "bus/bus_view.h"
#include "cli/bus.h"
#include "cli/session.h"
#include "modbus/frame_codec.h"
#include "transmitter/measurement_csv.h"

namespace {

using ktr::Bytes;

// How a station answers a read.
enum class Answer { Good, Silent, BadCrc, Exception, OtherStation };

Bytes ReplyOf(const Bytes& request, Answer answer, int raw) {
    const std::uint8_t station = request[0];
    Bytes message{station, request[1], 0x10};
    for (int k = 0; k < 8; ++k) {
        message.push_back(static_cast<std::uint8_t>((raw + k) >> 8));
        message.push_back(static_cast<std::uint8_t>((raw + k) & 0xFF));
    }
    switch (answer) {
        case Answer::Good:
            return ktr::CloseFrame(message);
        case Answer::Silent:
            return {};
        case Answer::BadCrc: {
            Bytes bytes = ktr::CloseFrame(message);
            bytes.back() ^= 0xFF;
            return bytes;
        }
        case Answer::Exception:
            return ktr::CloseFrame({station, static_cast<std::uint8_t>(request[1] | 0x80), 0x02});
        case Answer::OtherStation:
            message[0] = static_cast<std::uint8_t>(station + 1);
            return ktr::CloseFrame(message);
    }
    return {};
}

// A line: each station's answer to its temperature read and to its resistance read, per cycle
// (the last entry holds for the cycles after it); a station not named answers well.
struct Script {
    std::map<int, std::vector<std::pair<Answer, Answer>>> answers;
    std::pair<Answer, Answer> At(int station, long cycle) const {
        const auto it = answers.find(station);
        if (it == answers.end() || it->second.empty()) return {Answer::Good, Answer::Good};
        return it->second[std::min<std::size_t>(static_cast<std::size_t>(cycle), it->second.size() - 1)];
    }
};

struct Seen {
    std::vector<std::string> requests;  // as sent, CRC included
    std::vector<std::string> rows;      // CSV rows, the time left empty
    std::vector<std::string> states;    // each station at the end: counters and mark
};

// One view's adapter: how a read goes out and how its end comes back.
struct Adapter {
    const char* name;
    // The bytes the view sends for the read, and the poll's view of the exchange's end on `received`.
    std::function<Bytes(const ktr::bus::PollRead&)> send;
    std::function<ktr::bus::ReadEnd(const Bytes& request, const Bytes& received)> end;
};

const Adapter kWindow{
    "window",
    [](const ktr::bus::PollRead& read) {
        const Request request = busview::PollRequest(read, 200, QStringLiteral("总线轮询"));
        EXPECT_EQ(request.code, read.plan.code);
        EXPECT_EQ(request.read, read.plan.row);
        EXPECT_EQ(request.completion, Request::Completion::ByLength);
        EXPECT_FALSE(request.fillsFields);
        return request.frame;
    },
    [](const Bytes& request, const Bytes& received) {
        ExchangeEnd end;
        end.verdict = ktr::Judge(request, received);
        end.outcome = end.verdict.outcome;
        end.reply = received;
        end.received = received.size();
        return busview::ReadEndOf(end);
    },
};

const Adapter kCommandLine{
    "command line",
    [](const ktr::bus::PollRead& read) { return cli::FrameOf(read.plan.text); },
    [](const Bytes& request, const Bytes& received) {
        ktr::ExchangeResult r;
        r.verdict = ktr::Judge(request, received);
        r.outcome = r.verdict.outcome;
        r.attempts = 1;
        r.reply = r.verdict.frameBytes > 0
                      ? Bytes(received.begin(),
                              received.begin() + static_cast<std::ptrdiff_t>(r.verdict.frameBytes))
                      : received;
        return cli::ReadEndOf(cli::ResultOf(r, request, 200));
    },
};

Seen RunPoll(const Adapter& adapter, const std::vector<int>& stations, const Script& script, long cycles) {
    long long now = 0;
    ktr::bus::BusPoll poll([&now] { return now; });
    poll.SetStations(stations);
    Seen seen;
    for (long cycle = 0; cycle < cycles; ++cycle) {
        poll.Begin(false);
        while (const auto read = poll.Next()) {
            const Bytes request = adapter.send(*read);
            seen.requests.push_back(ktr::GetHEXString(request));
            poll.Sent();
            now += 20;
            const auto [temperatures, resistances] = script.At(read->address, cycle);
            const bool first = read->plan.quantity == ktr::Quantity::Temperatures;
            const Bytes received = ReplyOf(request, first ? temperatures : resistances, first ? 250 : 10000);
            if (const auto end = poll.Ended(adapter.end(request, received)))
                seen.rows.push_back(ktr::MeasurementCsvRow(end->row));
        }
        now += 1000;
    }
    for (const ktr::bus::Station& s : poll.Stations())
        seen.states.push_back(std::to_string(s.address) + ": " + std::to_string(s.count.polls) + " polls, " +
                              std::to_string(s.count.good) + " good, " + std::to_string(s.count.noReply) +
                              " silent, " + std::to_string(s.count.Errors()) + " errors" +
                              (s.silent ? ", marked" : ""));
    return seen;
}

TEST(BusPollAdapters, TheWindowAndTheCommandLineSendTheSameReadsAndLogTheSameRows) {
    struct Case {
        const char* name;
        std::vector<int> stations;
        Script script;
        long cycles;
        std::size_t requests;
        std::vector<std::string> outcomes;  // the rows' outcomes, in order
    };
    const std::pair<Answer, Answer> good{Answer::Good, Answer::Good};
    const std::pair<Answer, Answer> silent{Answer::Silent, Answer::Silent};
    const Case cases[] = {
        {"every station answers", {3, 1, 2}, {}, 2, 12, {"正常", "正常", "正常", "正常", "正常", "正常"}},
        {"a silent station is asked nothing more that poll, and polled once in five cycles",
         {1, 2},
         {{{2, {silent}}}},
         6,
         // cycles 1 and 6 poll both (1 read for station 2), cycles 2 to 5 station 1 alone
         2 * 3 + 4 * 2,
         {"正常", "无应答", "正常", "正常", "正常", "正常", "正常", "无应答"}},
        {"a silent station answers again at its next turn, and in every cycle after",
         {1},
         {{{1, {silent, good}}}},
         7,
         1 + 2 + 2,
         {"无应答", "正常", "正常"}},
        {"a garbled temperature read: the resistances are still read, the row takes the first failure",
         {1},
         {{{1, {{Answer::BadCrc, Answer::Good}}}}},
         1,
         2,
         {"校验错误"}},
        {"an exception, then a reply from another station",
         {4},
         {{{4, {{Answer::Exception, Answer::Good}, {Answer::Good, Answer::OtherStation}}}}},
         2,
         4,
         {"异常应答", "应答与请求不符"}},
        {"resistances silent after good temperatures",
         {5},
         {{{5, {{Answer::Good, Answer::Silent}}}}},
         2,
         4,
         {"无应答", "无应答"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen window = RunPoll(kWindow, c.stations, c.script, c.cycles);
        const Seen cli = RunPoll(kCommandLine, c.stations, c.script, c.cycles);
        EXPECT_EQ(window.requests, cli.requests);
        EXPECT_EQ(window.rows, cli.rows);
        EXPECT_EQ(window.states, cli.states);
        EXPECT_EQ(window.requests.size(), c.requests);
        ASSERT_EQ(window.rows.size(), c.outcomes.size());
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            const std::string& row = window.rows[i];
            EXPECT_EQ(row.substr(row.rfind(',') + 1), c.outcomes[i] + "\r\n") << row;
        }
    }
    // What went on the line, as a capture shows it: station 1's temperatures, then its resistances.
    const Seen one = RunPoll(kWindow, {1}, {}, 1);
    ASSERT_EQ(one.requests.size(), 2u);
    EXPECT_EQ(one.requests[0], ktr::GetHEXString(ktr::CloseFrame({0x01, 0x03, 0x00, 0x28, 0x00, 0x08})));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].substr(0, 13), ",1,25,25.1,25") << one.rows[0];
    EXPECT_NE(one.rows[0].find(",10000,10001,"), std::string::npos) << one.rows[0];
}

}  // namespace
