// serve: the line's stations published to an MQTT broker (serve.cpp). Built into ktr5160-serve, which
// links the MQTT library, so that ktr5160-cli's other commands start without it.
#pragma once

#include "cli/command.h"

namespace cli {

// An hour of one-second cycles of 32 stations, with their statuses: about 60 MB of readings.
inline constexpr long kDefaultServeQueue = 32 * 3600 + 1024;
// After a stop, what waits gets this long to reach the broker.
inline constexpr int kStopFlushMs = 500;
// The broker's credentials from the environment (a systemd EnvironmentFile), never from the command line.
inline constexpr const char* kServeUsernameVariable = "KTR5160_MQTT_USERNAME";
inline constexpr const char* kServePasswordVariable = "KTR5160_MQTT_PASSWORD";

Command AddServe(CLI::App& app, Globals& g);

}  // namespace cli
