// The identity a calibration reads: each of its values taken from the reply, or the reply refused with
// a message that names the value it lacked, also when the reply gave no value at all.
#include <gtest/gtest.h>

#include "cli/cal_device.h"

namespace {

ktr::Value Present(const char* label, const char* text) {
    ktr::Value v;
    v.label = label;
    v.present = true;
    v.text = text;
    return v;
}

TEST(CalIdentity, AValueTheReplyLacksIsToldByItsName) {
    struct Case {
        ktr::Quantity quantity;
        const char* label;  // the value's own label in a reply
        const char* name;   // how the message names it
    };
    const Case cases[] = {
        {ktr::Quantity::HardwareId, "id", "hardware ID"},
        {ktr::Quantity::StationAddress, "address", "station address"},
        {ktr::Quantity::BaudRate, "baud", "baud rate"},
        {ktr::Quantity::Parity, "parity", "parity"},
        {ktr::Quantity::StopBits, "stop", "stop bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr::Value lacking;
        lacking.label = c.label;
        for (const auto& values : {std::vector<ktr::Value>{}, std::vector<ktr::Value>{lacking}}) {
            const auto got = cli::SingleValue(c.quantity, values);
            const auto* f = std::get_if<cli::Failure>(&got);
            ASSERT_NE(f, nullptr) << values.size() << " values";
            EXPECT_EQ(f->exitCode, cli::kExitBadReply);
            EXPECT_EQ(f->message, std::string("the transmitter's ") + c.name + " is missing");
        }
        const auto got = cli::SingleValue(c.quantity, {Present(c.label, "23100"), Present("extra", "1")});
        ASSERT_TRUE(std::holds_alternative<ktr::Value>(got));
        EXPECT_EQ(std::get<ktr::Value>(got).text, "23100");
    }
}

}  // namespace
