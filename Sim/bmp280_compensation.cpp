#include "bmp280_compensation.h"

#include <cmath>

namespace sim {
namespace {

constexpr int32_t kRawMax = (1 << 20) - 1;

}  // namespace

// Written for the calibration this model serves (valid factory values), for
// which no intermediate leaves its type's range.
int32_t bmp280_t_fine(const Bmp280Calibration &cal, int32_t adc_t) {
  const int64_t t1 = cal.T1, t2 = cal.T2, t3 = cal.T3;
  const int64_t var1 = ((static_cast<int64_t>(adc_t >> 3) - t1 * 2) * t2) >> 11;
  const int64_t x = static_cast<int64_t>(adc_t >> 4) - t1;
  const int64_t var2 = (((x * x) >> 12) * t3) >> 14;
  return static_cast<int32_t>(var1 + var2);
}

int32_t bmp280_temperature_centi(int32_t t_fine) { return (t_fine * 5 + 128) >> 8; }

uint32_t bmp280_pressure_q24_8(const Bmp280Calibration &cal, int32_t t_fine, int32_t adc_p) {
  int64_t var1 = static_cast<int64_t>(t_fine) - 128000;
  int64_t var2 = var1 * var1 * cal.P6;
  var2 = var2 + var1 * cal.P5 * (int64_t{1} << 17);
  var2 = var2 + static_cast<int64_t>(cal.P4) * (int64_t{1} << 35);
  var1 = ((var1 * var1 * cal.P3) >> 8) + var1 * cal.P2 * (int64_t{1} << 12);
  var1 = (((int64_t{1} << 47) + var1) * static_cast<int64_t>(cal.P1)) >> 33;
  if (var1 == 0) return 0;
  int64_t p = 1048576 - adc_p;
  p = ((p * (int64_t{1} << 31) - var2) * 3125) / var1;
  var1 = (static_cast<int64_t>(cal.P9) * (p >> 13) * (p >> 13)) >> 25;
  var2 = (static_cast<int64_t>(cal.P8) * p) >> 19;
  p = ((p + var1 + var2) >> 8) + static_cast<int64_t>(cal.P7) * 16;
  return static_cast<uint32_t>(p);
}

int32_t bmp280_invert_temperature(const Bmp280Calibration &cal, double celsius) {
  // t_fine rises with adc_T: find the first raw value at or above the target.
  const double target = celsius * 5120.0;
  int32_t lo = 0, hi = kRawMax;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (static_cast<double>(bmp280_t_fine(cal, mid)) < target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0 && std::fabs(static_cast<double>(bmp280_t_fine(cal, lo - 1)) - target) <=
                    std::fabs(static_cast<double>(bmp280_t_fine(cal, lo)) - target)) {
    return lo - 1;
  }
  return lo;
}

int32_t bmp280_invert_pressure(const Bmp280Calibration &cal, int32_t t_fine, double pascal) {
  // The pressure falls as adc_P rises: find the first raw value at or below.
  const double target = pascal * 256.0;
  auto p = [&](int32_t adc) { return static_cast<double>(bmp280_pressure_q24_8(cal, t_fine, adc)); };
  int32_t lo = 0, hi = kRawMax;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (p(mid) > target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0 && std::fabs(p(lo - 1) - target) <= std::fabs(p(lo) - target)) return lo - 1;
  return lo;
}

}  // namespace sim
