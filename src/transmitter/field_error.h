// Why a request could not be composed from the values it is given.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "transmitter/quantity.h"

namespace ktr {

// A value a request is composed from: the station address the request goes to, or the value of a
// quantity for channel 1..8 (0 for a single value). How a view shows it is the view's own business.
struct FieldRef {
    bool station = false;
    Quantity quantity = Quantity::StationAddress;
    int channel = 0;

    static FieldRef Station() { return {true, Quantity::StationAddress, 0}; }
    static FieldRef Of(Quantity quantity, int channel = 0) { return {false, quantity, channel}; }

    friend bool operator==(const FieldRef& a, const FieldRef& b) {
        return std::tie(a.station, a.quantity, a.channel) == std::tie(b.station, b.quantity, b.channel);
    }
    friend bool operator!=(const FieldRef& a, const FieldRef& b) { return !(a == b); }
    friend bool operator<(const FieldRef& a, const FieldRef& b) {
        return std::tie(a.station, a.quantity, a.channel) < std::tie(b.station, b.quantity, b.channel);
    }
};

// The values a quantity's channel 1..8 or single value (0) stands for: one, or for channel 0 of a
// per-channel quantity the eight channels in order.
std::vector<FieldRef> ChannelFields(Quantity quantity, int channel);

struct FieldError {
    FieldError() = default;
    FieldError(std::optional<FieldRef> wrong, std::string text) : field(wrong), message(std::move(text)) {}

    std::optional<FieldRef> field;  // the value that is wrong; none when the request itself is
    std::string message;            // the whole text to show, e.g. "偏移值设置 CH3不是有效数字!"
    // What the message is made of, for a view that shows it in another language: its pattern, %1 the
    // value's caption and channel, %2 the range ("%1超出范围(%2)!"), the caption of the value's panel
    // and the range; the pattern and the caption are marked for translation in "FieldMessages".
    // No pattern: the message has no parts and is shown as it is.
    const char* pattern = nullptr;
    const char* label = nullptr;
    const char* range = nullptr;
};

}  // namespace ktr
