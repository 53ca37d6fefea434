// BMP280: identity, configuration and calibration traffic, raw reads,
// the compensation formulas, the altitude, and defined results for
// implausible inputs.
#include <climits>
#include <cmath>

#include "driver_fixture.h"

using fake::Read;
using fake::Txn;
using fake::Write;

namespace {

// The datasheet's example calibration.
BMP280_HandleTypeDef DatasheetCalibration() {
  BMP280_HandleTypeDef c = {};
  c.T1 = 27504;
  c.T2 = 26435;
  c.T3 = -1000;
  c.P1 = 36477;
  c.P2 = -10685;
  c.P3 = 3024;
  c.P4 = 2855;
  c.P5 = 140;
  c.P6 = -7;
  c.P7 = 15500;
  c.P8 = -14600;
  c.P9 = 6000;
  return c;
}

// Its bytes from 0x88 to 0x9F, LSB then MSB of each word.
const uint8_t kCalibrationBytes[24] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43, 0xD6, 0xD0, 0x0B,
                                       0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF, 0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17};

}  // namespace

class Bmp280Test : public DriverTest {};

TEST_F(Bmp280Test, IdentityCheck) {
  const struct {
    uint8_t byte;
    HAL_StatusTypeDef status;
    bool want;
  } cases[] = {{0x58, HAL_OK, true},
               {0x60, HAL_OK, false},
               {0x57, HAL_OK, false},
               {0x00, HAL_OK, false},
               {0x58, HAL_ERROR, false}};
  for (const auto &c : cases) {
    fake::Script({Read(0xEE, 0xD0, c.byte, c.status)});
    EXPECT_EQ(bmp280Check(), c.want) << "byte 0x" << std::hex << int{c.byte};
    ExpectScriptDone();
  }
}

TEST_F(Bmp280Test, InitWritesThenReadsCalibrationAscending) {
  std::vector<Txn> t = {Write(0xEE, 0xF4, 0xFF), Write(0xEE, 0xF5, 0x14)};
  for (uint8_t i = 0; i < 24; i++) {
    t.push_back(Read(0xEE, static_cast<uint8_t>(0x88 + i), kCalibrationBytes[i]));
  }
  fake::Script(t);
  bmp280Init();
  ExpectScriptDone();

  const BMP280_HandleTypeDef want = DatasheetCalibration();
  EXPECT_EQ(bmp280.T1, 27504);  // 0x70, 0x6B
  EXPECT_EQ(bmp280.T2, want.T2);
  EXPECT_EQ(bmp280.T3, -1000);  // 0x18, 0xFC: signed
  EXPECT_EQ(bmp280.P1, 36477);  // 0x7D, 0x8E: unsigned, stays positive
  EXPECT_EQ(bmp280.P2, want.P2);
  EXPECT_EQ(bmp280.P3, want.P3);
  EXPECT_EQ(bmp280.P4, want.P4);
  EXPECT_EQ(bmp280.P5, want.P5);
  EXPECT_EQ(bmp280.P6, want.P6);
  EXPECT_EQ(bmp280.P7, want.P7);
  EXPECT_EQ(bmp280.P8, want.P8);
  EXPECT_EQ(bmp280.P9, want.P9);
}

TEST_F(Bmp280Test, RawReadOrderAndLayout) {
  // Temperature XLSB, LSB, MSB, then pressure XLSB, LSB, MSB. adc_T =
  // 0x7EED0 (519888); adc_P = 0x655AC (415148). The low nibble of XLSB is
  // dropped.
  for (const uint8_t low_nibble : {uint8_t{0x0}, uint8_t{0xF}}) {
    bmp280 = DatasheetCalibration();
    fake::Script({Read(0xEE, 0xFC, static_cast<uint8_t>(0x00 | low_nibble)), Read(0xEE, 0xFB, 0xED),
                  Read(0xEE, 0xFA, 0x7E), Read(0xEE, 0xF9, static_cast<uint8_t>(0xC0 | low_nibble)),
                  Read(0xEE, 0xF8, 0x5A), Read(0xEE, 0xF7, 0x65)});
    float temperature = -1, pressure = -1;
    bmp280TandPGet(&temperature, &pressure);
    ExpectScriptDone();
    EXPECT_FLOAT_BITS(temperature, 2508.0f);
    EXPECT_EQ(bmp280.T_fine, 128422);
    EXPECT_FLOAT_BITS(pressure, 100653.25f);
  }
}

TEST_F(Bmp280Test, DatasheetExample) {
  bmp280 = DatasheetCalibration();
  EXPECT_FLOAT_BITS(bmp280CompensateTemperature(519888), 2508.0f);
  EXPECT_EQ(bmp280.T_fine, 128422);
  // Fixed point 25767233 / 256 Pa converts to the float 25767232.
  EXPECT_FLOAT_BITS(bmp280CompensatePressure(415148), 100653.25f);
}

TEST_F(Bmp280Test, AllZeroCalibrationGivesZero) {
  bmp280 = {};
  for (const int32_t adc : {0, 1, 415148, 519888, 1048575}) {
    EXPECT_FLOAT_BITS(bmp280CompensateTemperature(adc), 0.0f);
    EXPECT_FLOAT_BITS(bmp280CompensatePressure(adc), 0.0f);  // divisor 0
  }
}

TEST_F(Bmp280Test, AltitudeTable) {
  const struct {
    int32_t pressure, altitude;
  } cases[] = {{101325, 0},     {100000, 11090}, {90000, 98867},
               {50000, 557534}, {0, 4433000},    {110000, -69843}};  // truncated toward zero
  for (const auto &c : cases) {
    int32_t altitude = 12345;
    bmp280CalculateAbsoluteAltitude(&altitude, c.pressure);
    EXPECT_EQ(altitude, c.altitude) << "pressure " << c.pressure;
  }
}

// ---- Implausible inputs: defined results -------------------------------------------------

TEST_F(Bmp280Test, AltitudeOfNegativePressureIsThatOfZero) {
  // No real power of a negative ratio: the altitude of pressure 0.
  for (const int32_t p : {-1, -101325, INT32_MIN}) {
    int32_t altitude = 0;
    bmp280CalculateAbsoluteAltitude(&altitude, p);
    EXPECT_EQ(altitude, 4433000) << "pressure " << p;
  }
}

TEST_F(Bmp280Test, AltitudeSaturates) {
  // Only a zero reference pressure leaves the int32 range (an infinite
  // ratio); 0/0 takes the altitude of pressure 0.
  gs32Pressure0 = 0;
  const struct {
    int32_t pressure, altitude;
  } cases[] = {{1, INT32_MIN}, {INT32_MAX, INT32_MIN}, {0, 4433000}, {-5, 4433000}};
  for (const auto &c : cases) {
    int32_t altitude = 0;
    bmp280CalculateAbsoluteAltitude(&altitude, c.pressure);
    EXPECT_EQ(altitude, c.altitude) << "pressure " << c.pressure;
  }
}

TEST_F(Bmp280Test, TemperatureIntermediatesWrap) {
  // t_fine keeps the low 32 bits of var1 + var2, and t_fine x 5 wraps in
  // 32 bits, as on the target core.
  const struct {
    uint16_t T1;
    int16_t T2, T3;
    int32_t adc_T;
    int32_t t_fine;
    float temperature;
  } cases[] = {
      // t_fine = 2^30; 5 x 2^30 wraps to 2^30; (2^30 + 128) >> 8 = 2^22.
      {0, 16384, 0, 1 << 30, 1 << 30, 4194304.0f},
      // var1 = 4294836208 keeps its low 32 bits: -131088.
      {0, 32767, 0, INT32_MAX, -131088, -2560.0f},
  };
  for (const auto &c : cases) {
    bmp280 = {};
    bmp280.T1 = c.T1;
    bmp280.T2 = c.T2;
    bmp280.T3 = c.T3;
    EXPECT_FLOAT_BITS(bmp280CompensateTemperature(c.adc_T), c.temperature);
    EXPECT_EQ(bmp280.T_fine, c.t_fine);
  }
}

TEST_F(Bmp280Test, PressureDivisionOfMinimumByMinusOne) {
  // var1 = -1 and a numerator of exactly INT64_MIN: the quotient wraps to
  // INT64_MIN (the negation it is) instead of trapping; >> 8 gives -2^55,
  // which is -2^47 Pa.
  bmp280 = {};
  bmp280.P1 = 1;
  bmp280.P2 = -17;
  bmp280.P6 = -31159;
  bmp280.T_fine = 2021323776;
  EXPECT_FLOAT_BITS(bmp280CompensatePressure(13838), -140737488355328.0f);
}

TEST_F(Bmp280Test, PressureOverflowingIntermediatesAreDefined) {
  // Extreme calibration words, fine temperatures and raw values: every step
  // wraps in 64 bits; the result is finite.
  const int16_t extremes[] = {INT16_MIN, -1, 1, INT16_MAX};
  const int32_t fines[] = {INT32_MIN, -1, 128000, INT32_MAX};
  const int32_t raws[] = {INT32_MIN, 0, 1048575, INT32_MAX};
  for (const int16_t p : extremes) {
    for (const int32_t fine : fines) {
      for (const int32_t raw : raws) {
        bmp280 = {};
        bmp280.P1 = UINT16_MAX;
        bmp280.P2 = bmp280.P3 = bmp280.P4 = bmp280.P5 = bmp280.P6 = p;
        bmp280.P7 = bmp280.P8 = bmp280.P9 = p;
        bmp280.T_fine = fine;
        EXPECT_TRUE(std::isfinite(bmp280CompensatePressure(raw)));
      }
    }
  }
  for (const int32_t raw : raws) {
    bmp280 = {};
    bmp280.T1 = UINT16_MAX;
    bmp280.T2 = INT16_MIN;
    bmp280.T3 = INT16_MAX;
    EXPECT_TRUE(std::isfinite(bmp280CompensateTemperature(raw)));
  }
}
