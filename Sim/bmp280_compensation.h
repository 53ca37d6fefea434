// The BMP280's compensation formulas (Bosch BST-BMP280-DS001 section 8: the
// 32-bit temperature and 64-bit pressure integer formulas) and their inverse,
// which the chip model uses to turn a true temperature and pressure into the
// raw ADC values that the firmware's compensation maps back to them.
#pragma once

#include <cstdint>

namespace sim {

struct Bmp280Calibration {
  uint16_t T1;
  int16_t T2, T3;
  uint16_t P1;
  int16_t P2, P3, P4, P5, P6, P7, P8, P9;
};

// The datasheet's example calibration (its section 3.12 worked example).
inline constexpr Bmp280Calibration kBmp280ExampleCalibration = {27504, 26435, -1000, 36477, -10685, 3024,
                                                                2855,  140,   -7,    15500, -14600, 6000};

// Fine temperature from a raw temperature (0 .. 2^20-1).
int32_t bmp280_t_fine(const Bmp280Calibration &cal, int32_t adc_t);
// Temperature in hundredths of a degree Celsius from the fine temperature.
int32_t bmp280_temperature_centi(int32_t t_fine);
// Pressure in 1/256 Pa (unsigned Q24.8); 0 where the formula's divisor is 0.
uint32_t bmp280_pressure_q24_8(const Bmp280Calibration &cal, int32_t t_fine, int32_t adc_p);

// The raw temperature whose fine temperature is nearest celsius * 5120.
int32_t bmp280_invert_temperature(const Bmp280Calibration &cal, double celsius);
// The raw pressure whose compensated pressure (at t_fine) is nearest pascal.
int32_t bmp280_invert_pressure(const Bmp280Calibration &cal, int32_t t_fine, double pascal);

}  // namespace sim
