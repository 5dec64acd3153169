// write: one value or eight, or the device's line settings, each verified by reading it back. Its
// report is shared with restore, which writes a backup's values the same way.
#pragma once

#include <QJsonObject>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/session.h"
#include "transmitter/write_commands.h"

namespace cli {

struct WriteRequest {
    ktr::WriteTarget target;
    std::string name;  // "offset", "bs", ...
    int channel = 0;
    std::vector<std::string> values;  // as the encoder takes them (see RegisterValue)
    std::string note;                 // what the command line changed in them (rounding)
};

// A value as its register holds it: the text the write's encoder takes, and whether the value had to
// be rounded to the register's step (0.01 °C for an offset, 1 K for a B value).
struct RegisterValue {
    std::string text;
    bool rounded = false;
    std::string held;  // "0.01 °C", "3950 K": the value the register will hold, in its unit
};
// An offset in °C, -327.68 to 327.67; the message names `label` ("offset CH3") and the range.
std::variant<RegisterValue, std::string> OffsetValue(const std::string& label, double value,
                                                     const std::string& shown);
// A B value in kelvin, ktr::reg::kBValueMin to kBValueMax: the register holds it as 16 unsigned bits,
// and its encoder takes the signed value of the same bits.
std::variant<RegisterValue, std::string> BValue(const std::string& label, double value,
                                                const std::string& shown);
// "1 to 65535": the B values a write, a backup or a profile may hold.
std::string BValueRangeText();

// The plan of a write to `station`; a new station address is read back at the new address.
std::variant<ktr::WritePlan, Failure> PlanOf(int station, const WriteRequest& w);
// The write of `p` (PlanOf(station, w)) and its read-back. A write of the line settings moves this end
// along for the read-back; a unit that echoed but is silent at its new address or settings is asked
// again at the old, and answering there is a report that is not verified.
std::variant<WriteReport, Failure> WriteVerified(Session& session, int station, const WriteRequest& w,
                                                 const ktr::WritePlan& p);

// {"write": name, "verified", "checked", "values": [{label, written, read, difference}], "note"}.
QJsonObject WriteJson(const WriteRequest& w, const WriteReport& r);
// One line per value: "offset CH3: wrote -0.15 °C, read back -0.15 °C: verified", then the note.
std::string WriteText(ktr::Quantity q, const WriteReport& r);

}  // namespace cli
