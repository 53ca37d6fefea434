// Common fixture of the driver tests: a silent fake bus and the driver's
// globals back at their load values; a scripted test fails at its end unless
// the driver made exactly the scripted transactions.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Velmora_Korvel.h"
#include "fake_board.h"
#include "fake_hal.h"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    q0 = q1 = q2 = q3 = 0.0f;
    gstGyroOffset = {0, 0, 0};
    bmp280 = {};
    gs32Pressure0 = 101325;
  }
  void TearDown() override {
    ExpectScriptDoneIfPending();
    fake::Reset();
    gs32Pressure0 = 101325;
  }

  // The moving averages are function-local statics and cannot be reset from
  // outside. A mean always covers all eight slots, so eight zero samples make
  // a ring behave exactly like a fresh one.
  static void FlushMotionRings() {
    const IMU_ST_SENSOR_DATA saved = gstGyroOffset;
    gstGyroOffset = {0, 0, 0};
    fake::Reset();  // silent bus: every read gives 0, the magnetometer is never ready
    int16_t x, y, z;
    for (int i = 0; i < 8; i++) {
      icm20948AccelRead(&x, &y, &z);
      icm20948GyroRead(&x, &y, &z);
      icm20948MagRead(&x, &y, &z);
    }
    fake::Reset();
    gstGyroOffset = saved;
  }

  // Pressure and temperature rings to zero; the altitude ring then holds the
  // altitude of pressure 0 (4433000 cm) in every slot.
  static void FlushPressureRings() {
    const BMP280_HandleTypeDef saved = bmp280;
    bmp280 = {};
    fake::Reset();
    int32_t t, p, a;
    for (int i = 0; i < 8; i++) {
      pressSensorDataGet(&t, &p, &a);
    }
    fake::Reset();
    bmp280 = saved;
  }
};

inline std::string FloatText(float f) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g (0x%08X)", static_cast<double>(f), std::bit_cast<uint32_t>(f));
  return buf;
}

// Bit-for-bit equality of two floats.
#define EXPECT_FLOAT_BITS(got, want)                                                                             \
  EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(got)), std::bit_cast<uint32_t>(static_cast<float>(want))) \
      << "got " << FloatText(got) << ", want " << FloatText(want)

// The value, printed with as many significant digits as the reference text
// has, reads exactly as that text (for references given to fewer digits than
// a float holds).
inline std::string ToDigitsOf(float got, const std::string &reference) {
  int digits = 0;
  bool leading = true;
  for (char c : reference) {
    if (c >= '0' && c <= '9') {
      if (c != '0' || !leading) {
        leading = false;
        digits++;
      }
    } else if (c == 'e' || c == 'E') {
      break;
    }
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(got));
  return buf;
}
#define EXPECT_DIGITS(got, reference) EXPECT_EQ(ToDigitsOf((got), (reference)), std::string(reference))
