/*
 * Derives three facts from a quantity's kind alone: the unit it is shown in, whether the channels
 * each hold one, and whether its register holds a list code.
 */
#include "transmitter/quantity.h"

namespace ktr {

std::string UnitOf(Quantity quantity) {
    switch (quantity) {
        case Quantity::Temperatures:
        case Quantity::Offsets:
        case Quantity::ModuleTemperature:
            return "°C";
        case Quantity::Resistances:
            return "Ω";
        case Quantity::BValues:
            return "K";
        // A quantity added to the enum without a case above lands here and shows no unit.
        default:
            return "";
    }
}

bool PerChannel(Quantity quantity) {
    return quantity == Quantity::Temperatures || quantity == Quantity::Resistances ||
           quantity == Quantity::Offsets || quantity == Quantity::BValues;
}

bool IsListCode(Quantity quantity) {
    return quantity == Quantity::BaudRate || quantity == Quantity::Parity || quantity == Quantity::StopBits;
}

}  // namespace ktr
