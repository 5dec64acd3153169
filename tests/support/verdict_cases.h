// One table of byte sequences on the line and the verdict every path must reach for them: the
// judge itself, the window's request queue and the command line's exchange all run it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "modbus/exchange_core.h"
#include "modbus/frame_codec.h"

namespace verdict_cases {

inline ktr::Bytes Raw(const std::string& hex) {
    return ktr::GetByteArrForHexString(hex, " ").value_or(ktr::Bytes{});
}
// The message closed by its CRC.
inline ktr::Bytes Frame(const std::string& hex) {
    return ktr::CloseFrame(Raw(hex));
}
inline ktr::Bytes Cat(ktr::Bytes a, const ktr::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline ktr::Bytes FlipLast(ktr::Bytes b) {
    b.back() ^= 0x01;
    return b;
}
inline ktr::Bytes Head(const ktr::Bytes& b, std::size_t n) {
    return ktr::Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads of the eight temperatures and of CH1's offset, a write of CH1's offset, at station 1.
inline const std::string kReadTemps = "01 03 00 28 00 08";
inline const std::string kTempsData = "01 03 10 00 FD 00 FC 00 FB 00 FA 00 F9 00 F8 00 F7 00 F6";
inline const std::string kWriteOffset = "01 06 01 F4 00 0A";
inline const std::string kWriteOffsets =
    "01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct Case {
    const char* name;
    ktr::Bytes request;  // as sent, CRC included
    ktr::Bytes before;   // waiting on the line before the request goes out (dropped, never judged)
    ktr::Bytes reply;    // what comes after the request
    ktr::Outcome outcome;
    ktr::MismatchKind mismatch = ktr::MismatchKind::None;
    int exceptionCode = 0;
};

// A case by its name in test output.
inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

inline std::vector<Case> Cases() {
    using ktr::MismatchKind;
    using ktr::Outcome;
    const ktr::Bytes temps = Frame(kReadTemps);
    const ktr::Bytes good = Frame(kTempsData);
    const ktr::Bytes write = Frame(kWriteOffset);
    const ktr::Bytes writeAll = Frame(kWriteOffsets);
    return {
        {"good", temps, {}, good, Outcome::Good},
        {"fragment", temps, {}, Head(good, 10), Outcome::BadFrame},
        {"single_byte", temps, {}, Raw("01"), Outcome::BadFrame},
        {"bad_crc", temps, {}, FlipLast(good), Outcome::BadFrame},
        {"extra_bytes", temps, {}, Cat(good, Raw("00 11 22")), Outcome::Good},
        {"twice", temps, {}, Cat(good, good), Outcome::Good},
        {"stale_before", temps, Raw("55 AA 01 03"), good, Outcome::Good},
        {"exception", temps, {}, Frame("01 83 02"), Outcome::Exception, MismatchKind::None, 2},
        {"exception_other_function", temps, {}, Frame("01 86 02"), Outcome::Mismatch, MismatchKind::Function},
        {"wrong_station",
         temps,
         {},
         Frame("02" + kTempsData.substr(2)),
         Outcome::Mismatch,
         MismatchKind::Station},
        {"wrong_function",
         temps,
         {},
         Frame("01 04" + kTempsData.substr(5)),
         Outcome::Mismatch,
         MismatchKind::Function},
        {"count_too_small",
         temps,
         {},
         Frame("01 03 0E 00 FD 00 FC 00 FB 00 FA 00 F9 00 F8 00 F7"),
         Outcome::Mismatch,
         MismatchKind::ByteCount},
        {"count_zero", temps, {}, Frame("01 03 00"), Outcome::Mismatch, MismatchKind::ByteCount},
        {"count_too_large",
         temps,
         {},
         Frame("01 03 12 00 FD 00 FC 00 FB 00 FA 00 F9 00 F8 00 F7 00 F6 00 F5"),
         Outcome::Mismatch,
         MismatchKind::ByteCount},
        // The byte count says 16, the data are 19 bytes long, and the CRC covers all of them: by its own
        // length the frame's CRC fails.
        {"count_shorter_than_data", temps, {}, Frame(kTempsData + " 00 F5 00"), Outcome::BadFrame},
        {"count_longer_than_data",
         temps,
         {},
         Frame("01 03 12 00 FD 00 FC 00 FB 00 FA 00 F9 00 F8 00 F7 00 F6"),
         Outcome::BadFrame},
        {"write_echo", write, {}, write, Outcome::Good},
        {"write_bad_echo", write, {}, Frame("01 06 01 F4 00 0B"), Outcome::Mismatch, MismatchKind::Echo},
        {"write_all_echo", writeAll, {}, Frame("01 10 01 F4 00 08"), Outcome::Good},
        {"write_all_other_count",
         writeAll,
         {},
         Frame("01 10 01 F4 00 07"),
         Outcome::Mismatch,
         MismatchKind::Echo},
        {"write_exception", write, {}, Frame("01 86 03"), Outcome::Exception, MismatchKind::None, 3},
        // A write to station 0 is echoed from the transmitter's own address, and only its echo answers.
        {"write_at_station_0", Frame("00" + kWriteOffset.substr(2)), {}, write, Outcome::Good},
        {"write_at_station_0_other_register",
         Frame("00" + kWriteOffset.substr(2)),
         {},
         Frame("01 06 01 F5 00 0A"),
         Outcome::Mismatch,
         MismatchKind::Echo},
        {"write_all_at_station_0",
         Frame("00" + kWriteOffsets.substr(2)),
         {},
         Frame("07 10 01 F4 00 08"),
         Outcome::Good},
        // A function code whose reply has no known length, under a CRC over all of it.
        {"unknown_function", temps, {}, Frame("01 2B 0E 01"), Outcome::Mismatch, MismatchKind::Function},
        {"silent", temps, {}, {}, Outcome::NoReply},
        {"silent_after_stale", temps, Raw("01 03 10 00"), {}, Outcome::NoReply},
    };
}

}  // namespace verdict_cases
