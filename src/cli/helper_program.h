// ktr5160-cli's helper programs, which carry the commands that need libraries a read must not load
// (the records' Qt SQL and Qt Gui, the MQTT library): each is handed the whole command line.
#pragma once

#include <functional>

#include "cli/app.h"

namespace cli {

// serve's help line, the same in every program that lists it.
inline constexpr const char* kServeDescription =
    "poll the stations of one line and publish their readings to an MQTT broker, taking writes by "
    "command topic, until stopped";
// serve as a helper's command: listed with its help line, run by `run`.
inline RecordCommands::Helper ServeHelper(std::function<int()> run) {
    return {"serve", kServeDescription, std::move(run)};
}

// Runs `name` in place of this program with the same arguments (execv): beside this program (the
// build tree, or a helper calling another), else at `installed`, relative to this program's folder.
// Returns only when it cannot be run, with the failure's status after saying why.
int RunHelperProgram(char** argv, const char* name, const char* installed);

}  // namespace cli
