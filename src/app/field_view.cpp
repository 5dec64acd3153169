/*
 * Turns the readings of a decoded reply into field updates without touching a widget. FieldOf()
 * names the control; a list quantity can yield a selection, another quantity a text, and a banded
 * fine-scale value also a colour, placed after its text in the returned vector.
 */
#include "field_view.h"

#include "transmitter/register_map.h"

namespace ktr {

std::vector<FieldUpdate> FieldUpdatesOf(const DecodedReply& decoded) {
    std::vector<FieldUpdate> updates;
    auto text = [&](const std::string& field, std::string shown) {
        updates.push_back({FieldUpdate::Kind::Text, field, std::move(shown)});
    };
    // Only the read of all eight temperatures colours its fields, and only at the fine scale.
    const bool banded = decoded.kind == ReplyKind::TemperatureBanded;
    for (const Reading& r : decoded.readings) {
        const std::string field = FieldOf(r.quantity, r.channel);
        if (IsListCode(r.quantity)) {
            // NotSupported still selects its raw code here, while in the switch below the same
            // state leaves a text field alone.
            if (r.state == ValueState::Good || r.state == ValueState::NotSupported) {
                FieldUpdate update{FieldUpdate::Kind::Selection, field, ""};
                update.selection = static_cast<int>(r.raw);
                updates.push_back(std::move(update));
            }
            continue;
        }
        switch (r.state) {
            case ValueState::Good:
            case ValueState::OverRange:
                // An over-range resistance shows what its register holds.
                text(field, NumberText(r));
                break;
            case ValueState::ErrorMarker:
                text(field, kErrorText);
                break;
            case ValueState::NotSupported:
            case ValueState::Missing:
            case ValueState::NotInList:
                break;
        }
        // The limits are raw values of the two-decimal scale, both ends included. ButtonText is
        // sent as well as Red, or a field once red would stay red.
        if (banded && r.decimals == 2 && r.state == ValueState::Good) {
            const bool inRange = r.raw >= reg::kFineInRangeLow && r.raw <= reg::kFineInRangeHigh;
            FieldUpdate update{FieldUpdate::Kind::Colour, field, ""};
            update.colour = inRange ? TextColour::ButtonText : TextColour::Red;
            updates.push_back(std::move(update));
        }
    }
    return updates;
}

}  // namespace ktr
