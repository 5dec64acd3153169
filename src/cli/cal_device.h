// What a calibration reads from and writes to the transmitter: its identity, its offsets and B values,
// one sample of every channel, and settings written and read back through the write command's path.
#pragma once

#include <variant>

#include "calibration/calibration.h"
#include "cli/session.h"

namespace cli {

// The one value a read of a single quantity gives (the identity's), or why the reply lacks it.
std::variant<ktr::Value, Failure> SingleValue(ktr::Quantity quantity, const std::vector<ktr::Value>& values);
std::variant<cal::Identity, Failure> ReadIdentity(Session& session, int station);
std::variant<cal::Settings, Failure> ReadSettings(Session& session, int station);

// Fine temperatures and 32-bit resistances of all eight channels. A channel whose temperature register
// holds the error marker, or whose resistance is at the top of its range, carries that as its fault.
std::variant<cal::Sample, Failure> ReadSample(Session& session, int station, double seconds);

// Which channels' registers a write covers.
struct SettingsWrite {
    cal::Settings values{};
    std::array<bool, cal::kChannels> offsets{};  // write this channel's offset
    std::array<bool, cal::kChannels> bValues{};  // write this channel's B value
};
// One verified write per register, as `write offset` and `write b` make it. Stops at the first failed
// exchange; `held` is what each register read back as (the as-found value where it was not written).
struct SettingsWriteResult {
    cal::Settings held{};
    std::array<bool, cal::kChannels> verified{};  // every register written for the channel read back
    std::array<bool, cal::kChannels> written{};   // the channel had at least one register written
    std::optional<Failure> failure;               // an exchange that failed; the rest was not sent
    std::string done;                             // what went in before the failure ("CH1 offset, ...")
};
SettingsWriteResult WriteSettings(Session& session, int station, const cal::Settings& before,
                                  const SettingsWrite& write);

}  // namespace cli
