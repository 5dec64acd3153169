// What the service puts on the broker and takes from it: its topics under one prefix, a station's
// reading as JSON, and the write commands its topics name.
//
//   PREFIX/status              "online"; "offline" as the last will and on a clean stop (retained)
//   PREFIX/ADDR/status         "online" or "silent" (retained)
//   PREFIX/ADDR/reading        one reading a poll (ReadingJson)
//   PREFIX/ADDR/set/offset/CHn and PREFIX/ADDR/set/b/CHn   a write, the payload a number
//   PREFIX/ADDR/result         {"ok", "message", "register", "value"} of a write
#pragma once

#include <QByteArray>
#include <optional>
#include <string>

#include "transmitter/device_access.h"
#include "transmitter/measurement_csv.h"

namespace cli {

struct ServeTopics {
    std::string prefix;
    std::string Status() const { return prefix + "/status"; }
    std::string StationStatus(int address) const { return Station(address) + "/status"; }
    std::string Reading(int address) const { return Station(address) + "/reading"; }
    std::string Result(int address) const { return Station(address) + "/result"; }
    // Every station's write commands, as one subscription.
    std::string Commands() const { return prefix + "/+/set/#"; }
    std::string Station(int address) const { return prefix + "/" + std::to_string(address); }
};

// "ktr5160/" and the port's own name: "COM3", the device's file name ("usb-FTDI_..-port0" for a by-id
// path), or "HOST_PORT" for tcp://HOST:PORT; a character MQTT gives a meaning to ('+', '#', '/') becomes '_'.
std::string DefaultPrefix(const std::string& port);
// A prefix a topic may begin with: not empty, no wildcard, no empty level at either end.
bool ValidPrefix(const std::string& prefix, std::string& error);

// A write command's topic, taken apart: which station, which register, as the write command names it.
struct SetCommand {
    std::string error;  // why the topic names no write; empty for one that does
    int address = 0;    // 0 when the topic names no station
    ktr::WriteTarget target = ktr::WriteTarget::Offset;  // Offset or BValue
    int channel = 0;                                     // 1..8
    std::string label;                                   // "offset CH3", "B value CH1"
};
SetCommand ParseSetTopic(const ServeTopics& topics, const std::string& topic);

// A channel that is not good: "error" (the error marker, the thermistor measured), "open" (the error
// marker and a resistance above its range: no thermistor), "over range" (a resistance above its range,
// the temperature good); "" for a good channel or one not read.
std::string ChannelState(const ktr::Reading& temperature, const ktr::Reading& resistance);

// {"seq", "time", "station", "id" (null while unknown), "temperature": {"CH1": °C or null, ..},
//  "resistance": {"CH1": Ω or null, ..}, "state": {"CHn": ChannelState} for the channels not good,
//  "outcome": "ok", "no reply", .. (how the poll's exchanges ended, its first failure)}.
QByteArray ReadingJson(const ktr::MeasurementRow& row, long long seq, int id);

// {"ok", "message", "register", "value"}: value the number asked for, or the payload's text when it is none.
QByteArray ResultJson(bool ok, const std::string& message, const std::string& label,
                      const std::string& payload);

}  // namespace cli
