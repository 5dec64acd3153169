// The command line's commands: parsing with CLI11, then one run of the chosen command.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct Globals;
struct Command;

// The commands that keep records (cal, history, commission) need Qt SQL, and a report Qt Gui; they
// are built into a program of their own, so that every other command starts without those libraries.
struct RecordCommands {
    // In the program that has them: each adds its command, in --help order after the others.
    std::vector<Command (*)(CLI::App&, Globals&)> add;
    // In the program that has not: their names, and what runs the whole command line in the one that
    // has. It is also given the top level's help and usage errors, which name every command.
    std::vector<std::string> handedOff;
    std::function<int()> handOff;
    // Commands built into a program of their own (serve, which needs the MQTT library): each is listed
    // with its help line and runs the whole command line in that program; the top level stays here.
    struct Helper {
        std::string name;
        std::string description;
        std::function<int()> run;
    };
    std::vector<Helper> helpers;
};

// Returns the process's exit status (exit_codes.h). Needs a QCoreApplication.
int RunCli(int argc, char** argv, const RecordCommands& records);

}  // namespace cli
