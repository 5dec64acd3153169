// read: named values, as a table or JSON.
#include <QJsonObject>
#include <iostream>
#include <map>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"

namespace cli {

namespace {

// AddRead lets only these words and "all" through, which is why RunRead can use at() without
// handling a miss.
const std::map<std::string, ktr::Quantity>& ReadNames() {
    static const std::map<std::string, ktr::Quantity> names = {
        {"temps", ktr::Quantity::Temperatures},
        {"res", ktr::Quantity::Resistances},
        {"offsets", ktr::Quantity::Offsets},
        {"b", ktr::Quantity::BValues},
        {"module", ktr::Quantity::ModuleTemperature},
        {"id", ktr::Quantity::HardwareId},
        {"address", ktr::Quantity::StationAddress},
        {"baud", ktr::Quantity::BaudRate},
        {"parity", ktr::Quantity::Parity},
        {"stop", ktr::Quantity::StopBits},
    };
    return names;
}

// This order is the one in which "all" reads and prints, and in which the help lists the words. A
// quantity left out here is neither part of "all" nor accepted as WHAT, even if ReadNames has it.
const std::vector<ktr::Quantity>& AllQuantities() {
    static const std::vector<ktr::Quantity> all = {
        ktr::Quantity::Temperatures,   ktr::Quantity::Resistances,       ktr::Quantity::Offsets,
        ktr::Quantity::BValues,        ktr::Quantity::ModuleTemperature, ktr::Quantity::HardwareId,
        ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,          ktr::Quantity::Parity,
        ktr::Quantity::StopBits,
    };
    return all;
}

int RunRead(const Globals& g, const std::string& what, int channel) {
    std::vector<ktr::Quantity> quantities;
    if (what == "all")
        quantities = AllQuantities();
    else
        quantities.push_back(ReadNames().at(what));
    // Channel 0 means that no channel was asked for. With --channel 3, "all" is refused because it
    // is ten quantities, and "baud" because it is not a per-channel one.
    if (channel != 0 && (quantities.size() != 1 || !ktr::PerChannel(quantities.front())))
        return Report(Usage("--channel applies to temps, res, offsets and b only"), g.json);

    // All plans are made before connecting, so a request that cannot be planned ends as a usage
    // error without opening the line.
    std::vector<ktr::ReadPlan> plans;
    for (const auto q : quantities) {
        const auto plan = ktr::PlanRead(q, channel, g.fine, g.wide, g.address);
        if (!plan) return Report(Usage("cannot read " + KeyOf(q)), g.json);
        plans.push_back(*plan);
    }
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    // The session belongs to connected, which must stay alive until the last read.
    Session& session = *std::get<Connection>(connected).session;

    std::vector<ReadBlock> blocks;
    QJsonObject json;
    for (const auto& plan : plans) {
        auto values = session.Read(plan);
        // The first failed read ends the command. Output is printed only after the loop, so values
        // already read are not shown.
        if (auto* f = std::get_if<Failure>(&values)) return Report(*f, g.json);
        auto& v = std::get<std::vector<ktr::Value>>(values);
        // Must come before the push_back below, which moves the values out of v.
        InsertValues(json, KeyOf(plan.quantity), v, ktr::PerChannel(plan.quantity));
        blocks.push_back({plan.quantity, std::move(v), Heading(plan.quantity, g)});
    }
    if (g.json)
        PrintJson(json);
    else
        std::cout << Table(blocks) << std::flush;
    return kExitOk;
}

}  // namespace

Command AddRead(CLI::App& app, Globals& g) {
    struct Args {
        std::string what;
        int channel = 0;
    };
    // Shared because the parser fills these fields, and the returned function reads them, after
    // AddRead has returned. g is captured by reference and has to outlive both.
    auto args = std::make_shared<Args>();
    auto* read = app.add_subcommand(
        "read", "read values: temps, res, offsets, b, module, id, address, baud, parity, stop or all");
    std::vector<std::string> readNames;
    // ReadNames is sorted by word, so the outer loop over AllQuantities is what puts temps first
    // instead of address.
    for (const auto q : AllQuantities())
        for (const auto& [name, quantity] : ReadNames())
            if (quantity == q) readNames.push_back(name);
    readNames.push_back("all");
    read->add_option("WHAT", args->what, ListText(readNames))->required()->check(OneOf(readNames));
    read->add_option("--channel", args->channel, "one channel (1..8) of temps, res, offsets or b")
        ->check(Whole(1, 8, "a channel"));
    read->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    read->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");
    return {read, [&g, args] { return RunRead(g, args->what, args->channel); }};
}

}  // namespace cli
