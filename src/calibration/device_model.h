// The device's own computation of a channel's temperature, the one place the equation lives: the
// thermistor's measured resistance R through the B equation with the nominal resistance R0 at 25 degC
// that the device holds itself, plus the channel's offset register:
//   T = 1 / (1/298.15 + ln(R/R0)/B) - 273.15 + offset
#pragma once

namespace cal {

inline constexpr double kKelvinAtZeroC = 273.15;
inline constexpr double kNominalKelvin = 298.15;  // 25 degC, where the thermistor has R0

// The resolution of what the device reports: the fine temperature in 0.01 degC, the resistance in ohm.
double TemperatureStepC();
inline constexpr double kResistanceStepOhm = 1.0;

// The temperature (degC) the device shows for a resistance with its nominal resistance, B value and
// offset (degC). NaN when the equation gives no temperature: a resistance, nominal or B that is not
// positive, or a resistance so low that the denominator is no longer positive.
double DeviceC(double ohm, double nominalOhm, double bKelvin, double offsetC);

// The nominal resistance with which the device shows deviceC at ohm, given its B value and offset:
// how the device's R0 is worked out from its own readings. NaN when no nominal resistance can do it.
double NominalOhmFor(double ohm, double deviceC, double bKelvin, double offsetC);

// The resistance of an ideal B-equation thermistor (R0 at 25 degC, B) at tempC: the inverse of
// DeviceC without an offset. NaN at or below absolute zero.
double ThermistorOhm(double tempC, double nominalOhm, double bKelvin);

}  // namespace cal
