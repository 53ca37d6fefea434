#include "i2c_timing.h"

#include <cmath>

namespace sim {

double I2cTiming::scl_hz(uint32_t pclk1_hz, uint32_t scl_cycles, uint32_t rise_cycles) {
  if (scl_cycles == 0 || pclk1_hz == 0) return 0;
  return static_cast<double>(pclk1_hz) / (static_cast<double>(scl_cycles) + static_cast<double>(rise_cycles));
}

I2cTiming I2cTiming::from_clock(uint32_t pclk1_hz, uint32_t scl_cycles, uint32_t rise_cycles) {
  const double hz = scl_hz(pclk1_hz, scl_cycles, rise_cycles);
  if (hz <= 0) return I2cTiming{100 * kNsPerUs};
  return I2cTiming{static_cast<Nanos>(std::llround(1e9 / hz))};
}

}  // namespace sim
