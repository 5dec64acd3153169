/*
 * Checks the two halves of verifying a register write: building the read request for the registers
 * a write frame covered, and comparing the device's reply with the values written. The request
 * comes from the write frame alone, and a frame that is no complete write gives none. The
 * comparison takes the same write frame with the reply and tells which registers differ and what
 * the device holds.
 */
#include "modbus/read_back.h"

#include <gtest/gtest.h>

#include "../support/verdict_cases.h"

namespace {

using namespace verdict_cases;

TEST(ReadBack, ReadsExactlyTheRegistersWritten) {
    // Function 06 writes one register, so the read asks for one; function 10 carries its own
    // count, here two from 0x0258.
    EXPECT_EQ(*ktr::ReadBackRequest(Frame("01 06 01 F4 00 0A")), Frame("01 03 01 F4 00 01"));
    EXPECT_EQ(*ktr::ReadBackRequest(Frame("01 10 02 58 00 02 04 0F 6E 0F 6E")), Frame("01 03 02 58 00 02"));
    // A new station address is read back where the device now answers.
    EXPECT_EQ(*ktr::ReadBackRequest(Frame("01 06 00 01 00 07"), 7), Frame("07 03 00 01 00 01"));
    // A read request has written nothing, so there is nothing to read back.
    EXPECT_FALSE(ktr::ReadBackRequest(Frame("01 03 00 28 00 08")));
    EXPECT_FALSE(ktr::ReadBackRequest(Frame("01 10 02 58 00 02 04 0F 6E")));  // data shorter than its count
    EXPECT_FALSE(ktr::ReadBackRequest(Raw("01 06 01 F4")));
}

TEST(ReadBack, TellsWhichRegistersTheDeviceDoesNotHold) {
    const std::string eight = "01 10 01 F4 00 08 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08";
    struct Row {
        const char* name;
        std::string write;
        std::string reply;
        bool kept;
        // Positions within the write, counted from zero, not register addresses: CH8 is 7. A
        // register the reply does not reach counts as differing.
        std::vector<std::size_t> differing;
        // Values as the reply gives them, high byte first; shorter than the write when the reply
        // is.
        std::vector<std::uint16_t> held;
    };
    const std::vector<std::uint16_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
    const Row rows[] = {
        {"one kept", "01 06 01 F4 00 0A", "01 03 02 00 0A", true, {}, {0x0A}},
        {"one not kept", "01 06 01 F4 00 0A", "01 03 02 00 00", false, {0}, {0}},
        {"eight kept", eight, "01 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08", true, {}, all},
        {"CH1 not kept",
         eight,
         "01 03 10 FF FF 00 02 00 03 00 04 00 05 00 06 00 07 00 08",
         false,
         {0},
         {0xFFFF, 2, 3, 4, 5, 6, 7, 8}},
        {"CH8 not kept",
         eight,
         "01 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 01 08",
         false,
         {7},
         {1, 2, 3, 4, 5, 6, 7, 0x0108}},
        // Only the registers that came are held: the CRC is no register.
        {"reply too short", eight, "01 03 10 00 01 00 02", false, {2, 3, 4, 5, 6, 7}, {1, 2}},
        {"reply of one register fewer",
         "01 10 01 F4 00 02 04 00 0A 00 0B",
         "01 03 04 00 0A",
         false,
         {1},
         {0x0A}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ktr::ReadBackCheck check = ktr::CompareReadBack(Frame(r.write), Frame(r.reply));
        EXPECT_EQ(check.kept, r.kept);
        EXPECT_EQ(check.differing, r.differing);
        EXPECT_EQ(check.held, r.held);
    }
    // Held values stay raw unsigned words: FF F6 is 0xFFF6, not -10.
    const ktr::ReadBackCheck one = ktr::CompareReadBack(Frame("01 06 01 F4 00 0A"), Frame("01 03 02 FF F6"));
    ASSERT_EQ(one.held.size(), 1u);
    EXPECT_EQ(one.held[0], 0xFFF6);
}

}  // namespace
