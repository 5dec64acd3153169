/*
 * Evaluates the B equation in three directions: resistance to shown temperature, shown temperature
 * to nominal resistance, and temperature to resistance. Inputs outside the equation's domain give
 * NaN instead of an error, so callers must test the result.
 */
#include "calibration/device_model.h"

#include <cmath>
#include <limits>

#include "transmitter/register_map.h"

namespace cal {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

double TemperatureStepC() {
    return 1.0 / ktr::reg::kHundredths;
}

double DeviceC(double ohm, double nominalOhm, double bKelvin, double offsetC) {
    // The negated comparisons also reject NaN, which a plain "<= 0" would let through.
    if (!(ohm > 0.0) || !(nominalOhm > 0.0) || !(bKelvin > 0.0) || !std::isfinite(offsetC)) {
        return kNaN;
    }
    const double inverseK = 1.0 / kNominalKelvin + std::log(ohm / nominalOhm) / bKelvin;
    // For B 3950 the sum reaches zero once ln(R/R0) falls to about -13.25.
    if (!(inverseK > 0.0) || !std::isfinite(inverseK)) {
        return kNaN;
    }
    return 1.0 / inverseK - kKelvinAtZeroC + offsetC;
}

double NominalOhmFor(double ohm, double deviceC, double bKelvin, double offsetC) {
    const double kelvin = deviceC - offsetC + kKelvinAtZeroC;
    if (!(ohm > 0.0) || !(bKelvin > 0.0) || !(kelvin > 0.0) || !std::isfinite(kelvin)) {
        return kNaN;
    }
    const double nominal = ohm / std::exp(bKelvin * (1.0 / kelvin - 1.0 / kNominalKelvin));
    // An extreme exponent can drive the quotient to zero or infinity; both become NaN.
    return std::isfinite(nominal) && nominal > 0.0 ? nominal : kNaN;
}

double ThermistorOhm(double tempC, double nominalOhm, double bKelvin) {
    const double kelvin = tempC + kKelvinAtZeroC;
    if (!(kelvin > 0.0) || !(nominalOhm > 0.0) || !(bKelvin > 0.0)) {
        return kNaN;
    }
    return nominalOhm * std::exp(bKelvin * (1.0 / kelvin - 1.0 / kNominalKelvin));
}

}  // namespace cal
