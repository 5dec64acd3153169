// The command line's commands: parsing with CLI11, then one run of the chosen command.
#pragma once

namespace cli {

// Returns the process's exit status (exit_codes.h). Needs a QCoreApplication.
int RunCli(int argc, char** argv);

}  // namespace cli
