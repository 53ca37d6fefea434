// Robustness sweep of the firmware's arithmetic from any state: the input
// sets the orientation quaternion (any finite components up to 2, so also
// off unit length, as a corrupted state would be), the altitude's reference
// pressure and a pressure, the barometer's calibration words, and what the
// chips answer. One filter cycle and one pressure cycle then run on the
// simulated board; the angles must be finite and within the report's ranges,
// and the compensation and the altitude must come out of any calibration,
// pressure and reference without undefined behaviour. Anything else is a
// finding (abort).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Velmora_Korvel.h"
#include "gpio.h"
#include "host_run.h"
#include "i2c.h"
#include "main.h"
#include "usart.h"

namespace {

[[noreturn]] void finding(const char *what, double value) {
  std::fprintf(stderr, "filter finding: %s %.9g (q %.9g %.9g %.9g %.9g)\n", what, value, static_cast<double>(q0),
               static_cast<double>(q1), static_cast<double>(q2), static_cast<double>(q3));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kCalibration = 24;  // T1 T2 T3 P1 ... P9, little-endian words
  constexpr size_t kState = 24 + kCalibration;
  if (size < kState) return 0;
  float q[4];
  int32_t pressures[2];
  uint16_t words[12];
  std::memcpy(q, data, sizeof q);
  std::memcpy(pressures, data + 16, sizeof pressures);
  std::memcpy(words, data + 24, sizeof words);
  for (float c : q)
    if (!(std::fabs(c) <= 2.0f)) return 0;  // finite components up to 2 only
  const uint8_t *answers = data + kState;
  size_t left = size - kState;

  // The altitude of any pressure against any reference.
  int32_t altitude = 0;
  const int32_t reference = gs32Pressure0;
  gs32Pressure0 = pressures[1];
  bmp280CalculateAbsoluteAltitude(&altitude, pressures[0]);
  gs32Pressure0 = reference;

  host::RunOptions o;
  o.observe.answer = [&answers, &left](sim::BusEvent &e) {
    if (left == 0 || e.kind != sim::BusEvent::Kind::Read) return;
    e.byte = *answers++;
    --left;
  };
  host::Session session(o);
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_I2C1_Init();
  MX_USART2_UART_Init();
  q0 = q[0];
  q1 = q[1];
  q2 = q[2];
  q3 = q[3];
  IMU_ST_ANGLES_DATA angles{};
  IMU_ST_SENSOR_DATA gyro{}, accel{}, magn{};
  int32_t temperature = 0, pressure = 0;
  try {
    imuDataGet(&angles, &gyro, &accel, &magn);
    bmp280.T1 = words[0];
    bmp280.P1 = words[3];
    int16_t *const signed_words[] = {&bmp280.T2, &bmp280.T3, &bmp280.P2, &bmp280.P3, &bmp280.P4,
                                     &bmp280.P5, &bmp280.P6, &bmp280.P7, &bmp280.P8, &bmp280.P9};
    const size_t signed_at[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    for (size_t i = 0; i < 10; ++i) *signed_words[i] = static_cast<int16_t>(words[signed_at[i]]);
    pressSensorDataGet(&temperature, &pressure, &altitude);
  } catch (const host::Stop &) {
    return 0;  // the run's own end (a time limit): nothing to check
  }
  const double roll = static_cast<double>(angles.fRoll), pitch = static_cast<double>(angles.fPitch),
               yaw = static_cast<double>(angles.fYaw);
  if (!(std::fabs(roll) <= 180.02)) finding("roll", roll);
  if (!(std::fabs(pitch) <= 90.01)) finding("pitch", pitch);
  if (!(std::fabs(yaw) <= 180.02)) finding("yaw", yaw);
  return 0;
}
