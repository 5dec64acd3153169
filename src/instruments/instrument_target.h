// How an instrument is named on the command line: PROFILE:PORT[@BAUD], where PROFILE is a built-in
// command set (ascii, scpi) or the path of a profile file, and PORT a COMn or a device path.
#pragma once

#include <optional>
#include <string>

namespace ins {

struct InstrumentTarget {
    std::string profile;  // the built-in's name, or the profile file's path
    bool builtIn = false;
    std::string port;         // "COM7", "/dev/ttyUSB2"
    std::optional<int> baud;  // from @BAUD, over the profile's own
};

// "ascii:COM7@2400", "scpi:/dev/ttyUSB2", "./block.json:COM8"; nullopt with the reason otherwise.
std::optional<InstrumentTarget> ParseInstrumentTarget(const std::string& text, std::string& error);

}  // namespace ins
