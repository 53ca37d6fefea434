// The driver's entry points: probing order at start, the pressure cycle's
// averaging and the saturation of out-of-range readings.
#include <climits>
#include <cmath>

#include "driver_fixture.h"

using fake::Read;
using fake::Txn;

namespace {

void UseDatasheetCalibration() {
  bmp280 = {};
  bmp280.T1 = 27504;
  bmp280.T2 = 26435;
  bmp280.T3 = -1000;
  bmp280.P1 = 36477;
  bmp280.P2 = -10685;
  bmp280.P3 = 3024;
  bmp280.P4 = 2855;
  bmp280.P5 = 140;
  bmp280.P6 = -7;
  bmp280.P7 = 15500;
  bmp280.P8 = -14600;
  bmp280.P9 = 6000;
}

int32_t AltitudeOf(int32_t pressure) {
  int32_t altitude = 0;
  bmp280CalculateAbsoluteAltitude(&altitude, pressure);
  return altitude;
}

}  // namespace

class FrontEndTest : public DriverTest {};

TEST_F(FrontEndTest, InitWithNoSensors) {
  fake::Script({fake::Delay(100), Read(0xD0, 0x00, 0x00, HAL_ERROR), Read(0xEE, 0xD0, 0x00, HAL_ERROR)});
  IMU_EN_SENSOR_TYPE motion = IMU_EN_SENSOR_TYPE_MAX, pressure = IMU_EN_SENSOR_TYPE_MAX;
  imuInit(&motion, &pressure);
  ExpectScriptDone();
  EXPECT_EQ(motion, IMU_EN_SENSOR_TYPE_NULL);
  EXPECT_EQ(pressure, IMU_EN_SENSOR_TYPE_NULL);
  EXPECT_EQ(q0, 1.0f);
  EXPECT_EQ(q1, 0.0f);
  EXPECT_EQ(q2, 0.0f);
  EXPECT_EQ(q3, 0.0f);
}

TEST_F(FrontEndTest, InitProbesMotionSensorFirstAndWritesEachTypeBeforeConfiguring) {
  fake::Board board;
  board.icm[0][fake::icm20948::WHO_AM_I] = 0xEA;
  board.mag[fake::ak09916::WIA1] = 0x48;
  board.mag[fake::ak09916::WIA2] = 0x09;
  board.bmp[fake::bmp280::ID] = 0x58;
  board.Install();

  IMU_EN_SENSOR_TYPE motion = IMU_EN_SENSOR_TYPE_MAX, pressure = IMU_EN_SENSOR_TYPE_MAX;
  IMU_EN_SENSOR_TYPE motion_at_first_write = IMU_EN_SENSOR_TYPE_MAX;
  IMU_EN_SENSOR_TYPE pressure_at_first_write = IMU_EN_SENSOR_TYPE_MAX;
  fake::hal().on_write = [&](uint8_t dev, uint8_t reg, uint8_t value) {
    if (dev == I2C_ADD_ICM20948 && motion_at_first_write == IMU_EN_SENSOR_TYPE_MAX) {
      motion_at_first_write = motion;
    }
    if (dev == BMP280_ADDR && pressure_at_first_write == IMU_EN_SENSOR_TYPE_MAX) {
      pressure_at_first_write = pressure;
    }
    board.OnWrite(dev, reg, value);
  };
  q0 = q1 = q2 = q3 = 0.5f;
  imuInit(&motion, &pressure);

  EXPECT_EQ(motion, IMU_EN_SENSOR_TYPE_ICM20948);
  EXPECT_EQ(pressure, IMU_EN_SENSOR_TYPE_BMP280);
  EXPECT_EQ(motion_at_first_write, IMU_EN_SENSOR_TYPE_ICM20948);
  EXPECT_EQ(pressure_at_first_write, IMU_EN_SENSOR_TYPE_BMP280);

  // All motion-sensor traffic (check, init, magnetometer) precedes the
  // barometer's identity read, which comes right after the mode write.
  const std::vector<Txn> &log = fake::hal().log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(fake::Describe(log[0]), fake::Describe(fake::Delay(100)));  // the start-up wait
  EXPECT_EQ(fake::Describe(log[1]), fake::Describe(Read(0xD0, 0x00, 0xEA)));
  size_t first_bmp = log.size();
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].op != fake::Op::Delay && log[i].dev == BMP280_ADDR) {
      first_bmp = std::min(first_bmp, i);
    } else if (log[i].op != fake::Op::Delay) {
      EXPECT_LT(i, first_bmp) << "motion-sensor traffic after the barometer's: " << fake::Describe(log[i]);
    }
  }
  ASSERT_LT(first_bmp, log.size());
  EXPECT_EQ(fake::Describe(log[first_bmp]), fake::Describe(Read(0xEE, 0xD0, 0x58)));
  EXPECT_EQ(log.size() - first_bmp, 1u + 2u + 24u);
  EXPECT_EQ(q0, 1.0f);
  EXPECT_EQ(q1, 0.0f);
  EXPECT_EQ(q2, 0.0f);
  EXPECT_EQ(q3, 0.0f);
}

// The first probe waits until the motion sensor's longest start-up (100 ms
// from power-up) has passed: the tick, counting from before the firmware's
// start, must have reached it; HAL_Delay(n) waits n + 1 ticks or more.
TEST_F(FrontEndTest, FirstProbeWaitsForTheMotionSensorsLongestStartUp) {
  const struct {
    uint32_t tick;   // at imuInit
    uint32_t delay;  // the wait asked for (0: none)
  } cases[] = {{0, 100}, {3, 97}, {99, 1}, {100, 0}, {5000, 0}};
  for (const auto &c : cases) {
    std::vector<Txn> expected;
    if (c.delay != 0) expected.push_back(fake::Delay(c.delay));
    expected.push_back(Read(0xD0, 0x00, 0x00, HAL_ERROR));
    expected.push_back(Read(0xEE, 0xD0, 0x00, HAL_ERROR));
    fake::Script(expected);
    fake::hal().tick = c.tick;
    IMU_EN_SENSOR_TYPE motion = IMU_EN_SENSOR_TYPE_MAX, pressure = IMU_EN_SENSOR_TYPE_MAX;
    imuInit(&motion, &pressure);
    ExpectScriptDone();
    EXPECT_GE(fake::hal().tick, 100u) << "tick " << c.tick;
  }
}

TEST_F(FrontEndTest, NoMotionSensorReadsZero) {
  FlushMotionRings();
  fake::Board board;
  board.icm_present = false;
  board.Install();
  q0 = 1.0f;
  IMU_ST_ANGLES_DATA angles{};
  IMU_ST_SENSOR_DATA gyro{1, 1, 1}, accel{1, 1, 1}, magn{1, 1, 1};
  imuDataGet(&angles, &gyro, &accel, &magn);
  for (const IMU_ST_SENSOR_DATA &d : {gyro, accel, magn}) {
    EXPECT_EQ(d.s16X, 0);
    EXPECT_EQ(d.s16Y, 0);
    EXPECT_EQ(d.s16Z, 0);
  }
  EXPECT_EQ(angles.fRoll, 0.0f);
  EXPECT_EQ(angles.fPitch, 0.0f);
  EXPECT_DIGITS(std::fabs(angles.fYaw), "180.0133");
}

TEST_F(FrontEndTest, PressureCycleRampsAndTakesAltitudeFromTheAverage) {
  FlushPressureRings();  // pressure and temperature rings 0, altitude ring 8 x 4433000
  UseDatasheetCalibration();
  fake::Board board;
  board.SetBmpRaw(519888, 415148);  // 2508 (25.08 degC), 100653.25 Pa
  board.Install();

  int32_t altitude_slots[8];
  for (int32_t &slot : altitude_slots) {
    slot = 4433000;
  }
  for (int n = 1; n <= 10; n++) {
    int32_t t = 0, p = 0, a = 0;
    pressSensorDataGet(&t, &p, &a);
    const int k = n < 8 ? n : 8;
    EXPECT_EQ(p, (100653 * k) >> 3) << "call " << n;  // first: 12581
    EXPECT_EQ(t, (2508 * k) >> 3) << "call " << n;
    altitude_slots[(n - 1) % 8] = AltitudeOf(p);
    int64_t sum = 0;
    for (const int32_t slot : altitude_slots) {
      sum += slot;
    }
    EXPECT_EQ(a, static_cast<int32_t>(sum >> 3)) << "call " << n;
  }
}

TEST_F(FrontEndTest, OutOfRangePressureSaturates) {
  // Calibration that makes the compensated pressure far beyond the int32
  // range (about +6.6e9 Pa and -3.3e9 Pa): the truncation saturates, the
  // average holds the limit, and the altitude of the negative limit is that of
  // pressure 0.
  const struct {
    int16_t P4;
    int32_t adc_P;
    int32_t pressure;
    int32_t altitude;
  } cases[] = {
      {0, 0, INT32_MAX, AltitudeOf(INT32_MAX)},
      {32767, 1048575, INT32_MIN, 4433000},
  };
  for (const auto &c : cases) {
    FlushPressureRings();
    bmp280 = {};
    bmp280.P1 = 1;
    bmp280.P4 = c.P4;
    fake::Board board;
    board.SetBmpRaw(0, c.adc_P);
    board.Install();
    float temperature = 0, pressure = 0;
    bmp280TandPGet(&temperature, &pressure);
    EXPECT_GT(std::fabs(pressure), 2147483648.0f);
    int32_t t = 0, p = 0, a = 0;
    for (int i = 0; i < 16; i++) {  // pressure average full after 8, altitude after 16
      pressSensorDataGet(&t, &p, &a);
    }
    EXPECT_EQ(p, c.pressure);
    EXPECT_EQ(a, c.altitude);
    EXPECT_EQ(t, 0);
  }
}
