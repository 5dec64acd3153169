// write: one value or eight, or the device's line settings, each verified by reading it back. Its
// report is shared with restore, which writes a backup's values the same way.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "cli/session.h"
#include "transmitter/write_commands.h"

namespace cli {

struct WriteRequest {
    ktr::WriteTarget target;
    std::string name;  // "offset", "bs", ...
    int channel = 0;
    std::vector<std::string> values;
};

// {"write": name, "verified", "checked", "values": [{label, written, read, difference}], "note"}.
QJsonObject WriteJson(const WriteRequest& w, const WriteReport& r);
// One line per value: "offset CH3: wrote -0.15 °C, read back -0.15 °C: verified", then the note.
std::string WriteText(ktr::Quantity q, const WriteReport& r);

}  // namespace cli
