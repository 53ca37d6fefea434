// Sensor driver: ICM-20948 with its AK09916 magnetometer, and BMP280, all on
// I2C1 through single-register transfers. Every value handed to the
// application passes an eight-sample moving average; a Mahony-style filter
// keeps the orientation as a quaternion.
//
// Float arithmetic is single precision, one rounded operation at a time and
// left to right as written; the few double-precision steps are spelled out
// with explicit widening casts.
#include "Velmora_Korvel.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "i2c.h"

// ---- Build-time configuration ----------------------------------------------------------
namespace {

constexpr float Kp = 4.50f;       // proportional gain of the filter
constexpr float Ki = 1.0f;        // integral gain of the filter
constexpr int32_t MSLP = 101325;  // mean sea-level pressure, Pa

constexpr uint8_t AK09916_READ_ADDR = I2C_ADD_ICM20948_AK09916 | I2C_ADD_ICM20948_AK09916_READ;
constexpr uint8_t AK09916_WRITE_ADDR = I2C_ADD_ICM20948_AK09916 | I2C_ADD_ICM20948_AK09916_WRITE;
constexpr uint8_t MAG_DATA_READY = 0x01;  // ST1 bit 0
constexpr uint8_t MAG_POLLS = 20;         // data-ready polls per field read
constexpr uint32_t MAG_POLL_WAIT_MS = 10;
constexpr uint32_t AUX_WINDOW_MS = 5;  // auxiliary master switched on this long

// The ICM-20948 answers at most this long after power-up (its datasheet's
// start-up time for register access; 11 ms typical).
constexpr uint32_t ICM20948_STARTUP_MAX_MS = 100;

constexpr uint32_t I2C_READ_TIMEOUT_MS = 1000;
constexpr uint32_t I2C_WRITE_TIMEOUT_MS = 100;

// Rounded conversion constants, double precision.
constexpr double GYRO_COUNTS_PER_DPS = 32.8;  // +-1000 dps full scale
constexpr double RAD_PER_DEG = 0.0175;
constexpr double DEG_PER_RAD = 57.3;

}  // namespace

// Calibration aliases: the names under which the compensation formulas use
// the calibration words.
#define dig_T1 bmp280.T1
#define dig_T2 bmp280.T2
#define dig_T3 bmp280.T3
#define dig_P1 bmp280.P1
#define dig_P2 bmp280.P2
#define dig_P3 bmp280.P3
#define dig_P4 bmp280.P4
#define dig_P5 bmp280.P5
#define dig_P6 bmp280.P6
#define dig_P7 bmp280.P7
#define dig_P8 bmp280.P8
#define dig_P9 bmp280.P9
#define t_fine bmp280.T_fine

// ---- Driver state ------------------------------------------------------------------------
extern "C" {
float q0 = 0.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
IMU_ST_SENSOR_DATA gstGyroOffset = {0, 0, 0};
int32_t gs32Pressure0 = MSLP;
BMP280_HandleTypeDef bmp280 = {};
}

// ---- Helpers with defined results where the formulas leave the number range ----------------
namespace {

// Two's-complement wrap-around arithmetic: what a 32/64-bit core computes,
// without the undefined behaviour of signed overflow. Identical to plain
// signed arithmetic whenever that does not overflow.
int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int32_t wrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapMul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Signed division truncating toward zero; the one quotient that does not fit,
// INT64_MIN / -1, wraps to INT64_MIN like the negation it is.
int64_t wrapDiv(int64_t a, int64_t b) {
  if (b == -1) {
    return wrapSub(0, a);
  }
  return a / b;
}

// Truncation toward zero that saturates: values beyond the int32 range give
// INT32_MIN or INT32_MAX, NaN gives 0.
int32_t saturateToInt32(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  if (x >= 2147483648.0) {
    return INT32_MAX;
  }
  if (x <= -2147483649.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(x);
}

int32_t saturateToInt32(float x) { return saturateToInt32(static_cast<double>(x)); }

// 16-bit sample from its high and low register bytes, two's complement.
int16_t sampleFromBytes(uint8_t u8High, uint8_t u8Low) {
  return static_cast<int16_t>(static_cast<uint16_t>((u8High << 8) | u8Low));
}

// Reads the three axes of the accelerometer or gyroscope, whose registers
// start at u8XoutH (X high, X low, Y high, ... Z low), low byte first as six
// single-register reads, and feeds each axis into its moving average.
void icm20948ReadAveraged(uint8_t u8XoutH, ICM20948_ST_AVG_DATA *pstAvgBuf, int32_t *ps32OutBuf) {
  int16_t s16Buf[3] = {0};
  for (uint8_t i = 0; i < 3; i++) {
    const uint8_t u8RegH = static_cast<uint8_t>(u8XoutH + 2 * i);
    const uint8_t u8L = I2C_ReadOneByte(I2C_ADD_ICM20948, static_cast<uint8_t>(u8RegH + 1));
    const uint8_t u8H = I2C_ReadOneByte(I2C_ADD_ICM20948, u8RegH);
    s16Buf[i] = sampleFromBytes(u8H, u8L);
  }
  for (int i = 0; i < 3; i++) {
    icm20948CalAvgValue(&pstAvgBuf[i].u8Index, pstAvgBuf[i].s16AvgBuffer, s16Buf[i],
                        &ps32OutBuf[i]);
  }
}

// Exponent field of a single-precision value; 0 for zeros and subnormals.
uint32_t floatExponentField(float x) { return std::bit_cast<uint32_t>(x) & 0x7F800000u; }

// Keeps an asin argument within its domain. The quaternion comes out of the
// normalisation up to a rounding longer than 1, which near +-90 degrees of
// pitch would push the argument past 1; NaN passes unchanged.
float clampUnit(float x) {
  if (x > 1.0f) {
    return 1.0f;
  }
  if (x < -1.0f) {
    return -1.0f;
  }
  return x;
}

}  // namespace

extern "C" {

// ---- Register access ---------------------------------------------------------------------

uint8_t I2C_ReadOneByte(uint8_t DevAddr, uint8_t RegAddr) {
  uint8_t u8Ret = 0;  // stays 0 when the transfer fails
  (void)HAL_I2C_Mem_Read(&hi2c1, DevAddr, RegAddr, I2C_MEMADD_SIZE_8BIT, &u8Ret, 1,
                         I2C_READ_TIMEOUT_MS);
  return u8Ret;
}

void I2C_WriteOneByte(uint8_t DevAddr, uint8_t RegAddr, uint8_t value) {
  uint8_t u8Buf[2] = {RegAddr, value};
  (void)HAL_I2C_Master_Transmit(&hi2c1, DevAddr, u8Buf, 2, I2C_WRITE_TIMEOUT_MS);
}

// ---- Moving averages -------------------------------------------------------------------------

void icm20948CalAvgValue(uint8_t *pIndex, int16_t *pAvgBuffer, int16_t InVal, int32_t *pOutVal) {
  const uint8_t k = *pIndex & 0x07;  // always 0..7; the mask keeps a stray index in the ring
  pAvgBuffer[k] = InVal;
  *pIndex = static_cast<uint8_t>((k + 1) & 0x07);

  int32_t s32Sum = 0;
  for (int i = 0; i < 8; i++) {
    s32Sum += pAvgBuffer[i];
  }
  *pOutVal = s32Sum >> 3;  // floor of the mean
}

void bmp280CalAvgValue(uint8_t *pIndex, int32_t *pAvgBuffer, int32_t InVal, int32_t *pOutVal) {
  const uint8_t k = *pIndex & 0x07;  // always 0..7; the mask keeps a stray index in the ring
  pAvgBuffer[k] = InVal;
  *pIndex = static_cast<uint8_t>((k + 1) & 0x07);

  // Summed in 64 bits: eight int32 values can exceed the 32-bit range, their
  // floored mean never does.
  int64_t s64Sum = 0;
  for (int i = 0; i < 8; i++) {
    s64Sum += pAvgBuffer[i];
  }
  *pOutVal = static_cast<int32_t>(s64Sum >> 3);
}

// ---- ICM-20948 -------------------------------------------------------------------------------

bool icm20948Check(void) { return I2C_ReadOneByte(I2C_ADD_ICM20948, REG_ADD_WIA) == REG_VAL_WIA; }

void icm20948init(void) {
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_PWR_MIGMT_1, REG_VAL_ALL_RGE_RESET);
  HAL_Delay(10);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_PWR_MIGMT_1, REG_VAL_RUN_MODE);

  // Bank 2: output rates 1125 Hz / 8, +-1000 dps and +-2 g, low-pass setting 6.
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_2);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_GYRO_SMPLRT_DIV, 0x07);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_GYRO_CONFIG_1,
                   REG_VAL_BIT_GYRO_DLPCFG_6 | REG_VAL_BIT_GYRO_FS_1000DPS | REG_VAL_BIT_GYRO_DLPF);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_ACCEL_SMPLRT_DIV_2, 0x07);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_ACCEL_CONFIG,
                   REG_VAL_BIT_ACCEL_DLPCFG_6 | REG_VAL_BIT_ACCEL_FS_2g | REG_VAL_BIT_ACCEL_DLPF);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);

  HAL_Delay(100);
  icm20948GyroOffset();

  (void)icm20948MagCheck();
  icm20948WriteSecondary(AK09916_WRITE_ADDR, REG_ADD_MAG_CNTL2, REG_VAL_MAG_MODE_20HZ);
}

void icm20948GyroOffset(void) {
  int32_t s32TempGx = 0, s32TempGy = 0, s32TempGz = 0;
  int16_t s16Gx = 0, s16Gy = 0, s16Gz = 0;

  for (int i = 0; i < 32; i++) {
    icm20948GyroRead(&s16Gx, &s16Gy, &s16Gz);
    s32TempGx += s16Gx;
    s32TempGy += s16Gy;
    s32TempGz += s16Gz;
    HAL_Delay(10);
  }
  gstGyroOffset.s16X = static_cast<int16_t>(s32TempGx >> 5);
  gstGyroOffset.s16Y = static_cast<int16_t>(s32TempGy >> 5);
  gstGyroOffset.s16Z = static_cast<int16_t>(s32TempGz >> 5);
}

void icm20948GyroRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z) {
  static ICM20948_ST_AVG_DATA sstAvgBuf[3];
  int32_t s32OutBuf[3] = {0};

  icm20948ReadAveraged(REG_ADD_GYRO_XOUT_H, sstAvgBuf, s32OutBuf);
  // Offset removed from the mean; the difference is kept as its low 16 bits.
  *ps16X = static_cast<int16_t>(s32OutBuf[0] - gstGyroOffset.s16X);
  *ps16Y = static_cast<int16_t>(s32OutBuf[1] - gstGyroOffset.s16Y);
  *ps16Z = static_cast<int16_t>(s32OutBuf[2] - gstGyroOffset.s16Z);
}

void icm20948AccelRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z) {
  static ICM20948_ST_AVG_DATA sstAvgBuf[3];
  int32_t s32OutBuf[3] = {0};

  icm20948ReadAveraged(REG_ADD_ACCEL_XOUT_H, sstAvgBuf, s32OutBuf);
  // The mean of eight 16-bit samples always fits back into 16 bits.
  *ps16X = static_cast<int16_t>(s32OutBuf[0]);
  *ps16Y = static_cast<int16_t>(s32OutBuf[1]);
  *ps16Z = static_cast<int16_t>(s32OutBuf[2]);
}

// ---- AK09916 through the auxiliary I2C master ---------------------------------------------------

void icm20948ReadSecondary(uint8_t u8I2CAddr, uint8_t u8RegAddr, uint8_t u8Len, uint8_t *pu8data) {
  uint8_t u8Temp;

  // Channel 0: address (with the read bit), first register, enable and count.
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_3);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_ADDR, u8I2CAddr);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_REG, u8RegAddr);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_CTRL,
                   static_cast<uint8_t>(REG_VAL_BIT_SLV0_EN | u8Len));

  // Master on for one fixed window, then off again.
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);
  u8Temp = I2C_ReadOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL,
                   static_cast<uint8_t>(u8Temp | REG_VAL_BIT_I2C_MST_EN));
  HAL_Delay(AUX_WINDOW_MS);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL,
                   static_cast<uint8_t>(u8Temp & ~REG_VAL_BIT_I2C_MST_EN));

  for (uint8_t i = 0; i < u8Len; i++) {
    pu8data[i] =
        I2C_ReadOneByte(I2C_ADD_ICM20948, static_cast<uint8_t>(REG_ADD_EXT_SENS_DATA_00 + i));
  }

  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_3);
  u8Temp = I2C_ReadOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_CTRL);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_CTRL, u8Temp);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);
}

void icm20948WriteSecondary(uint8_t u8I2CAddr, uint8_t u8RegAddr, uint8_t u8data) {
  uint8_t u8Temp;

  // Channel 1: address (write direction), register, data byte, enable with one byte.
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_3);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV1_ADDR, u8I2CAddr);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV1_REG, u8RegAddr);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV1_DO, u8data);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV1_CTRL, REG_VAL_BIT_SLV0_EN | 1);

  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);
  u8Temp = I2C_ReadOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL,
                   static_cast<uint8_t>(u8Temp | REG_VAL_BIT_I2C_MST_EN));
  HAL_Delay(AUX_WINDOW_MS);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_USER_CTRL,
                   static_cast<uint8_t>(u8Temp & ~REG_VAL_BIT_I2C_MST_EN));

  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_3);
  u8Temp = I2C_ReadOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_CTRL);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_I2C_SLV0_CTRL, u8Temp);
  I2C_WriteOneByte(I2C_ADD_ICM20948, REG_ADD_REG_BANK_SEL, REG_VAL_REG_BANK_0);
}

bool icm20948MagCheck(void) {
  uint8_t u8Ret[2] = {0, 0};
  icm20948ReadSecondary(AK09916_READ_ADDR, REG_ADD_MAG_WIA1, 2, u8Ret);
  return u8Ret[0] == REG_VAL_MAG_WIA1 && u8Ret[1] == REG_VAL_MAG_WIA2;
}

void icm20948MagRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z) {
  static ICM20948_ST_AVG_DATA sstAvgBuf[3];
  uint8_t counter = MAG_POLLS;
  uint8_t u8Data[MAG_DATA_LEN] = {0};
  int16_t s16Buf[3] = {0};
  int32_t s32OutBuf[3] = {0};

  while (counter > 0) {
    HAL_Delay(MAG_POLL_WAIT_MS);
    icm20948ReadSecondary(AK09916_READ_ADDR, REG_ADD_MAG_ST2, 1, u8Data);
    if ((u8Data[0] & MAG_DATA_READY) != 0) {
      icm20948ReadSecondary(AK09916_READ_ADDR, REG_ADD_MAG_DATA, MAG_DATA_LEN, u8Data);
      s16Buf[0] = sampleFromBytes(u8Data[1], u8Data[0]);
      s16Buf[1] = sampleFromBytes(u8Data[3], u8Data[2]);
      s16Buf[2] = sampleFromBytes(u8Data[5], u8Data[4]);
      break;
    }
    counter--;
  }

  for (int i = 0; i < 3; i++) {
    icm20948CalAvgValue(&sstAvgBuf[i].u8Index, sstAvgBuf[i].s16AvgBuffer, s16Buf[i], &s32OutBuf[i]);
  }
  // Y and Z negated onto the motion sensor's axes; each negation is kept as
  // its low 16 bits.
  *ps16X = static_cast<int16_t>(s32OutBuf[0]);
  *ps16Y = static_cast<int16_t>(-s32OutBuf[1]);
  *ps16Z = static_cast<int16_t>(-s32OutBuf[2]);
}

// ---- Orientation filter
// --------------------------------------------------------------------------

float invSqrt(float x) {
  const float halfx = 0.5f * x;
  const int32_t i = std::bit_cast<int32_t>(x);
  // 0x5F3759DF - (i >> 1), formed without signed overflow (reached only by
  // negative x, outside the function's domain).
  const uint32_t u32Magic = 0x5F3759DFu - static_cast<uint32_t>(i >> 1);
  float y = std::bit_cast<float>(u32Magic);
  y = y * (1.5f - (halfx * y * y));
  return y;
}

// Kept out of line, also when the whole image is optimised together, so that
// one filter step is one function a profiler or a debugger can measure.
__attribute__((noinline)) void imuAHRSupdate(float gx, float gy, float gz, float ax, float ay,
                                             float az, float mx, float my, float mz) {
  float norm;
  float hx, hy, hz, bx, bz;
  float vx, vy, vz, wx, wy, wz;
  float exInt = 0.0f, eyInt = 0.0f, ezInt = 0.0f;  // integral terms: zero again on every call
  float ex, ey, ez;
  const float halfT = 0.024f;  // half the integration step, s

  const float q0q0 = q0 * q0;
  const float q0q1 = q0 * q1;
  const float q0q2 = q0 * q2;
  const float q0q3 = q0 * q3;
  const float q1q1 = q1 * q1;
  const float q1q2 = q1 * q2;
  const float q1q3 = q1 * q3;
  const float q2q2 = q2 * q2;
  const float q2q3 = q2 * q3;
  const float q3q3 = q3 * q3;

  norm = invSqrt(ax * ax + ay * ay + az * az);
  ax = ax * norm;
  ay = ay * norm;
  az = az * norm;

  norm = invSqrt(mx * mx + my * my + mz * mz);
  mx = mx * norm;
  my = my * norm;
  mz = mz * norm;

  // Measured field in the earth frame.
  hx = 2.0f * mx * (0.5f - q2q2 - q3q3) + 2.0f * my * (q1q2 - q0q3) + 2.0f * mz * (q1q3 + q0q2);
  hy = 2.0f * mx * (q1q2 + q0q3) + 2.0f * my * (0.5f - q1q1 - q3q3) + 2.0f * mz * (q2q3 - q0q1);
  hz = 2.0f * mx * (q1q3 - q0q2) + 2.0f * my * (q2q3 + q0q1) + 2.0f * mz * (0.5f - q1q1 - q2q2);
  bx = static_cast<float>(std::sqrt(static_cast<double>(hx * hx + hy * hy)));
  bz = hz;

  // Predicted gravity and field in the sensor frame; wx and wz are of mixed
  // precision.
  vx = 2.0f * (q1q3 - q0q2);
  vy = 2.0f * (q0q1 + q2q3);
  vz = q0q0 - q1q1 - q2q2 + q3q3;
  wx = static_cast<float>(static_cast<double>(2.0f * bx) *
                              (0.5 - static_cast<double>(q2q2) - static_cast<double>(q3q3)) +
                          static_cast<double>(2.0f * bz * (q1q3 - q0q2)));
  wy = 2.0f * bx * (q1q2 - q0q3) + 2.0f * bz * (q0q1 + q2q3);
  wz = static_cast<float>(static_cast<double>(2.0f * bx * (q0q2 + q1q3)) +
                          static_cast<double>(2.0f * bz) *
                              (0.5 - static_cast<double>(q1q1) - static_cast<double>(q2q2)));

  // Error: measured cross predicted, gravity plus field.
  ex = (ay * vz - az * vy) + (my * wz - mz * wy);
  ey = (az * vx - ax * vz) + (mz * wx - mx * wz);
  ez = (ax * vy - ay * vx) + (mx * wy - my * wx);

  // Correction only when all three errors have a non-zero exponent field:
  // zeros and subnormals close the gate for all axes.
  if (floatExponentField(ex) != 0 && floatExponentField(ey) != 0 && floatExponentField(ez) != 0) {
    exInt = exInt + ex * Ki * halfT;
    eyInt = eyInt + ey * Ki * halfT;
    ezInt = ezInt + ez * Ki * halfT;

    gx = gx + Kp * ex + exInt;
    gy = gy + Kp * ey + eyInt;
    gz = gz + Kp * ez + ezInt;
  }

  // First-order integration; each line uses the components already advanced.
  q0 = q0 + (-q1 * gx - q2 * gy - q3 * gz) * halfT;
  q1 = q1 + (q0 * gx + q2 * gz - q3 * gy) * halfT;
  q2 = q2 + (q0 * gy - q1 * gz + q3 * gx) * halfT;
  q3 = q3 + (q0 * gz + q1 * gy - q2 * gx) * halfT;

  norm = invSqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  q0 = q0 * norm;
  q1 = q1 * norm;
  q2 = q2 * norm;
  q3 = q3 * norm;
}

// ---- BMP280
// ----------------------------------------------------------------------------------------

bool bmp280Check(void) {
  return I2C_ReadOneByte(BMP280_ADDR, BMP280_REGISTER_CHIPID) == BMP280_VAL_CHIPID;
}

void bmp280Init(void) {
  I2C_WriteOneByte(BMP280_ADDR, BMP280_REGISTER_CONTROL, BMP280_VAL_CONTROL);
  I2C_WriteOneByte(BMP280_ADDR, BMP280_REGISTER_CONFIG, BMP280_VAL_CONFIG);
  bmp280ReadCalibration();
}

}  // extern "C"

namespace {

// One calibration word, LSB register first, then the MSB register after it.
uint16_t bmp280ReadWord(uint8_t u8LsbReg) {
  const uint8_t u8Lsb = I2C_ReadOneByte(BMP280_ADDR, u8LsbReg);
  const uint8_t u8Msb = I2C_ReadOneByte(BMP280_ADDR, static_cast<uint8_t>(u8LsbReg + 1));
  return static_cast<uint16_t>((u8Msb << 8) | u8Lsb);
}

int16_t bmp280ReadSignedWord(uint8_t u8LsbReg) {
  return static_cast<int16_t>(bmp280ReadWord(u8LsbReg));
}

// 20-bit raw value from MSB, LSB and the upper nibble of XLSB.
int32_t bmp280RawValue(uint8_t u8Msb, uint8_t u8Lsb, uint8_t u8Xlsb) {
  return ((static_cast<int32_t>(u8Msb) << 16) | (static_cast<int32_t>(u8Lsb) << 8) | u8Xlsb) >> 4;
}

}  // namespace

extern "C" {

void bmp280ReadCalibration(void) {
  dig_T1 = bmp280ReadWord(BMP280_DIG_T1_LSB_REG);
  dig_T2 = bmp280ReadSignedWord(BMP280_DIG_T2_LSB_REG);
  dig_T3 = bmp280ReadSignedWord(BMP280_DIG_T3_LSB_REG);
  dig_P1 = bmp280ReadWord(BMP280_DIG_P1_LSB_REG);
  dig_P2 = bmp280ReadSignedWord(BMP280_DIG_P2_LSB_REG);
  dig_P3 = bmp280ReadSignedWord(BMP280_DIG_P3_LSB_REG);
  dig_P4 = bmp280ReadSignedWord(BMP280_DIG_P4_LSB_REG);
  dig_P5 = bmp280ReadSignedWord(BMP280_DIG_P5_LSB_REG);
  dig_P6 = bmp280ReadSignedWord(BMP280_DIG_P6_LSB_REG);
  dig_P7 = bmp280ReadSignedWord(BMP280_DIG_P7_LSB_REG);
  dig_P8 = bmp280ReadSignedWord(BMP280_DIG_P8_LSB_REG);
  dig_P9 = bmp280ReadSignedWord(BMP280_DIG_P9_LSB_REG);
}

void bmp280TandPGet(float *temperature, float *pressure) {
  uint8_t u8Xlsb = I2C_ReadOneByte(BMP280_ADDR, BMP280_TEMP_XLSB_REG);
  uint8_t u8Lsb = I2C_ReadOneByte(BMP280_ADDR, BMP280_TEMP_LSB_REG);
  uint8_t u8Msb = I2C_ReadOneByte(BMP280_ADDR, BMP280_TEMP_MSB_REG);
  const int32_t adc_T = bmp280RawValue(u8Msb, u8Lsb, u8Xlsb);
  *temperature = bmp280CompensateTemperature(adc_T);  // leaves t_fine for the pressure

  u8Xlsb = I2C_ReadOneByte(BMP280_ADDR, BMP280_PRESS_XLSB_REG);
  u8Lsb = I2C_ReadOneByte(BMP280_ADDR, BMP280_PRESS_LSB_REG);
  u8Msb = I2C_ReadOneByte(BMP280_ADDR, BMP280_PRESS_MSB_REG);
  const int32_t adc_P = bmp280RawValue(u8Msb, u8Lsb, u8Xlsb);
  *pressure = bmp280CompensatePressure(adc_P);
}

// The datasheet's fixed-point formulas. Intermediates that implausible
// calibration or raw values push out of range wrap around (two's complement)
// instead of overflowing; valid data never reaches the limits.
float bmp280CompensateTemperature(int32_t adc_T) {
  int64_t var1, var2;
  int32_t temperature;

  var1 = wrapMul(static_cast<int64_t>(adc_T >> 3) - 2 * static_cast<int64_t>(dig_T1), dig_T2) >> 11;
  const int64_t x = static_cast<int64_t>(adc_T >> 4) - static_cast<int64_t>(dig_T1);
  var2 = wrapMul(wrapMul(x, x) >> 12, dig_T3) >> 14;
  t_fine = static_cast<int32_t>(wrapAdd(var1, var2));  // low 32 bits
  temperature = wrapAdd32(wrapMul32(t_fine, 5), 128) >> 8;
  return static_cast<float>(temperature);  // exact: |temperature| <= 2^23
}

float bmp280CompensatePressure(int32_t adc_P) {
  int64_t var1, var2, pressure;

  var1 = static_cast<int64_t>(t_fine) - 128000;
  var2 = wrapMul(wrapMul(var1, var1), dig_P6);
  var2 = wrapAdd(var2, wrapMul(wrapMul(var1, dig_P5), INT64_C(1) << 17));
  var2 = wrapAdd(var2, wrapMul(dig_P4, INT64_C(1) << 35));
  var1 = wrapAdd(wrapMul(wrapMul(var1, var1), dig_P3) >> 8,
                 wrapMul(wrapMul(var1, dig_P2), INT64_C(1) << 12));
  var1 = wrapMul(wrapAdd(INT64_C(1) << 47, var1), static_cast<int64_t>(dig_P1)) >> 33;
  if (var1 == 0) {
    return 0.0f;  // no division by zero
  }
  pressure = 1048576 - static_cast<int64_t>(adc_P);
  pressure = wrapDiv(wrapMul(wrapSub(wrapMul(pressure, INT64_C(1) << 31), var2), 3125), var1);
  var1 = wrapMul(wrapMul(dig_P9, pressure >> 13), pressure >> 13) >> 25;
  var2 = wrapMul(dig_P8, pressure) >> 19;
  pressure = wrapAdd(wrapAdd(wrapAdd(pressure, var1), var2) >> 8, wrapMul(dig_P7, INT64_C(1) << 4));
  return static_cast<float>(pressure) / 256.0f;  // Q24.8 to pascal
}

void bmp280CalculateAbsoluteAltitude(int32_t *pAltitude, int32_t PressureVal) {
  float ratio = static_cast<float>(PressureVal) / static_cast<float>(gs32Pressure0);
  // A negative ratio (or a NaN from a zero reference) has no real power:
  // it takes the altitude of pressure 0.
  if (!(ratio >= 0.0f)) {
    ratio = 0.0f;
  }
  const double h = (1.0 - std::pow(static_cast<double>(ratio), 0.1903)) * 4433000.0;
  *pAltitude = saturateToInt32(h);
}

// ---- Front end
// -----------------------------------------------------------------------------------

void imuInit(IMU_EN_SENSOR_TYPE *penMotionSensorType, IMU_EN_SENSOR_TYPE *penPressureType) {
  // No probe before the slowest motion sensor can answer: the tick started
  // after power-up, so once it has counted the start-up time, so has the time
  // since power-up.
  const uint32_t u32Elapsed = HAL_GetTick();
  if (u32Elapsed < ICM20948_STARTUP_MAX_MS) {
    HAL_Delay(ICM20948_STARTUP_MAX_MS - u32Elapsed);
  }

  if (icm20948Check() == true) {
    *penMotionSensorType = IMU_EN_SENSOR_TYPE_ICM20948;
    icm20948init();
  } else {
    *penMotionSensorType = IMU_EN_SENSOR_TYPE_NULL;
  }

  if (bmp280Check() == true) {
    *penPressureType = IMU_EN_SENSOR_TYPE_BMP280;
    bmp280Init();
  } else {
    *penPressureType = IMU_EN_SENSOR_TYPE_NULL;
  }

  q0 = 1.0f;
  q1 = 0.0f;
  q2 = 0.0f;
  q3 = 0.0f;
}

void imuDataGet(IMU_ST_ANGLES_DATA *pstAngles, IMU_ST_SENSOR_DATA *pstGyroRawData,
                IMU_ST_SENSOR_DATA *pstAccelRawData, IMU_ST_SENSOR_DATA *pstMagnRawData) {
  float MotionVal[9];
  int16_t s16Gyro[3], s16Accel[3], s16Magn[3];

  icm20948AccelRead(&s16Accel[0], &s16Accel[1], &s16Accel[2]);
  icm20948GyroRead(&s16Gyro[0], &s16Gyro[1], &s16Gyro[2]);
  icm20948MagRead(&s16Magn[0], &s16Magn[1], &s16Magn[2]);

  for (int k = 0; k < 3; k++) {
    MotionVal[k] =
        static_cast<float>(static_cast<double>(s16Gyro[k]) / GYRO_COUNTS_PER_DPS);  // deg/s
    MotionVal[k + 3] = static_cast<float>(s16Accel[k]);
    MotionVal[k + 6] = static_cast<float>(s16Magn[k]);
  }
  for (int k = 0; k < 3; k++) {
    MotionVal[k] = static_cast<float>(static_cast<double>(MotionVal[k]) * RAD_PER_DEG);  // rad/s
  }

  imuAHRSupdate(MotionVal[0], MotionVal[1], MotionVal[2], MotionVal[3], MotionVal[4], MotionVal[5],
                MotionVal[6], MotionVal[7], MotionVal[8]);

  const float fSinPitch = clampUnit(-2.0f * q1 * q3 + 2.0f * q0 * q2);
  pstAngles->fPitch = static_cast<float>(std::asin(static_cast<double>(fSinPitch)) * DEG_PER_RAD);
  pstAngles->fRoll =
      static_cast<float>(std::atan2(static_cast<double>(2.0f * q2 * q3 + 2.0f * q0 * q1),
                                    static_cast<double>(-2.0f * q1 * q1 - 2.0f * q2 * q2 + 1.0f)) *
                         DEG_PER_RAD);
  pstAngles->fYaw =
      static_cast<float>(std::atan2(static_cast<double>(-2.0f * q1 * q2 - 2.0f * q0 * q3),
                                    static_cast<double>(2.0f * q2 * q2 + 2.0f * q3 * q3 - 1.0f)) *
                         DEG_PER_RAD);

  pstGyroRawData->s16X = s16Gyro[0];
  pstGyroRawData->s16Y = s16Gyro[1];
  pstGyroRawData->s16Z = s16Gyro[2];
  pstAccelRawData->s16X = s16Accel[0];
  pstAccelRawData->s16Y = s16Accel[1];
  pstAccelRawData->s16Z = s16Accel[2];
  pstMagnRawData->s16X = s16Magn[0];
  pstMagnRawData->s16Y = s16Magn[1];
  pstMagnRawData->s16Z = s16Magn[2];
}

void pressSensorDataGet(int32_t *ps32Temperature, int32_t *ps32Pressure, int32_t *ps32Altitude) {
  // [0] pressure (Pa), [1] altitude (cm), [2] temperature (0.01 degC).
  static BMP280_AvgTypeDef BMP280_Filter[3];
  float CurTemperature = 0.0f, CurPressure = 0.0f;
  int32_t CurAltitude = 0;

  bmp280TandPGet(&CurTemperature, &CurPressure);

  // Pressures beyond the int32 range (only from implausible calibration)
  // saturate instead of overflowing the conversion.
  bmp280CalAvgValue(&BMP280_Filter[0].Index, BMP280_Filter[0].AvgBuffer,
                    saturateToInt32(CurPressure), ps32Pressure);

  bmp280CalculateAbsoluteAltitude(&CurAltitude, *ps32Pressure);  // from the averaged pressure
  bmp280CalAvgValue(&BMP280_Filter[1].Index, BMP280_Filter[1].AvgBuffer, CurAltitude, ps32Altitude);

  bmp280CalAvgValue(&BMP280_Filter[2].Index, BMP280_Filter[2].AvgBuffer,
                    saturateToInt32(CurTemperature), ps32Temperature);
}

}  // extern "C"
