#include "i2c_timing.h"

#include <cmath>

#include "stm32f103xb.h"

namespace sim {

double I2cTiming::scl_hz(uint32_t pclk1_hz, uint32_t ccr_reg, uint32_t trise_reg) {
  const uint32_t ccr = ccr_reg & stm32::I2C_CCR_CCR_Msk;
  if (ccr == 0 || pclk1_hz == 0) return 0;
  const double counts = (ccr_reg & stm32::I2C_CCR_FS) ? ((ccr_reg & stm32::I2C_CCR_DUTY) ? 25.0 : 3.0) : 2.0;
  const uint32_t trise = trise_reg & stm32::I2C_TRISE_Msk;
  const double rise = trise > 0 ? trise - 1.0 : 0.0;
  return static_cast<double>(pclk1_hz) / (counts * ccr + rise);
}

I2cTiming I2cTiming::from_registers(uint32_t pclk1_hz, uint32_t ccr_reg, uint32_t trise_reg) {
  const double hz = scl_hz(pclk1_hz, ccr_reg, trise_reg);
  if (hz <= 0) return I2cTiming{100 * kNsPerUs};
  return I2cTiming{static_cast<Nanos>(std::llround(1e9 / hz))};
}

}  // namespace sim
