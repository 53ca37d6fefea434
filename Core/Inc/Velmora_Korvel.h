// Sensor driver of the Korvel board: an ICM-20948 motion sensor (with the
// AK09916 magnetometer behind its auxiliary I2C master) and a BMP280
// barometer on I2C1. Register access, device set-up and reads, eight-sample
// moving averages, the orientation filter and the three entry points that the
// application calls.
//
// Truth values: the driver's one-byte truth type is C++ `bool` (one byte,
// false 0 and true 1), so no alias or true/false macros are defined here.
#pragma once

#include <cstdint>

// ---- Bus addresses -----------------------------------------------------------------
// Sensor bus addresses in 8-bit form (7-bit address shifted left by one).
#define I2C_ADD_ICM20948 0xD0  // ICM-20948, 7-bit 0x68
// Auxiliary bus: 7-bit address, bit 7 of the slave address register is the direction.
#define I2C_ADD_ICM20948_AK09916 0x0C  // AK09916 magnetometer
#define I2C_ADD_ICM20948_AK09916_READ 0x80
#define I2C_ADD_ICM20948_AK09916_WRITE 0x00

// ---- ICM-20948: bank select (every bank) --------------------------------------------
#define REG_ADD_REG_BANK_SEL 0x7F
#define REG_VAL_REG_BANK_0 0x00
#define REG_VAL_REG_BANK_1 0x10
#define REG_VAL_REG_BANK_2 0x20
#define REG_VAL_REG_BANK_3 0x30

// ---- ICM-20948 bank 0 ---------------------------------------------------------------
#define REG_ADD_WIA 0x00
#define REG_VAL_WIA 0xEA
#define REG_ADD_USER_CTRL 0x03
#define REG_VAL_BIT_I2C_MST_EN 0x20
#define REG_ADD_PWR_MIGMT_1 0x06  // the same register as REG_ADD_PWR_MGMT_1; both names kept
#define REG_ADD_PWR_MGMT_1 0x06
#define REG_VAL_ALL_RGE_RESET 0x80  // device reset; the chip clears the bit
#define REG_VAL_RUN_MODE 0x01       // awake, automatic clock source
#define REG_ADD_ACCEL_XOUT_H 0x2D
#define REG_ADD_ACCEL_XOUT_L 0x2E
#define REG_ADD_ACCEL_YOUT_H 0x2F
#define REG_ADD_ACCEL_YOUT_L 0x30
#define REG_ADD_ACCEL_ZOUT_H 0x31
#define REG_ADD_ACCEL_ZOUT_L 0x32
#define REG_ADD_GYRO_XOUT_H 0x33
#define REG_ADD_GYRO_XOUT_L 0x34
#define REG_ADD_GYRO_YOUT_H 0x35
#define REG_ADD_GYRO_YOUT_L 0x36
#define REG_ADD_GYRO_ZOUT_H 0x37
#define REG_ADD_GYRO_ZOUT_L 0x38
#define REG_ADD_EXT_SENS_DATA_00 0x3B  // bytes read by slave channel 0 land here on

// ---- ICM-20948 bank 2: gyroscope and accelerometer configuration --------------------
#define REG_ADD_GYRO_SMPLRT_DIV 0x00
#define REG_ADD_GYRO_CONFIG_1 0x01
#define REG_VAL_BIT_GYRO_DLPCFG_2 0x10  // bits 5:3, low-pass setting
#define REG_VAL_BIT_GYRO_DLPCFG_4 0x20
#define REG_VAL_BIT_GYRO_DLPCFG_6 0x30
#define REG_VAL_BIT_GYRO_FS_250DPS 0x00  // bits 2:1, full scale
#define REG_VAL_BIT_GYRO_FS_500DPS 0x02
#define REG_VAL_BIT_GYRO_FS_1000DPS 0x04
#define REG_VAL_BIT_GYRO_FS_2000DPS 0x06
#define REG_VAL_BIT_GYRO_DLPF 0x01  // bit 0, low-pass enable
#define REG_ADD_ACCEL_SMPLRT_DIV_2 0x11
#define REG_ADD_ACCEL_CONFIG 0x14
#define REG_VAL_BIT_ACCEL_DLPCFG_2 0x10
#define REG_VAL_BIT_ACCEL_DLPCFG_4 0x20
#define REG_VAL_BIT_ACCEL_DLPCFG_6 0x30
#define REG_VAL_BIT_ACCEL_FS_2g 0x00
#define REG_VAL_BIT_ACCEL_FS_4g 0x02
#define REG_VAL_BIT_ACCEL_FS_8g 0x04
#define REG_VAL_BIT_ACCEL_FS_16g 0x06
#define REG_VAL_BIT_ACCEL_DLPF 0x01

// ---- ICM-20948 bank 3: auxiliary I2C master slave channels ---------------------------
#define REG_ADD_I2C_SLV0_ADDR 0x03
#define REG_ADD_I2C_SLV0_REG 0x04
#define REG_ADD_I2C_SLV0_CTRL 0x05
#define REG_VAL_BIT_SLV0_EN 0x80
#define REG_VAL_BIT_MASK_LEN 0x07
#define REG_ADD_I2C_SLV1_ADDR 0x07
#define REG_ADD_I2C_SLV1_REG 0x08
#define REG_ADD_I2C_SLV1_CTRL 0x09
#define REG_ADD_I2C_SLV1_DO 0x0A

// ---- AK09916 magnetometer (auxiliary bus) ----------------------------------------------
#define REG_ADD_MAG_WIA1 0x00
#define REG_VAL_MAG_WIA1 0x48
#define REG_ADD_MAG_WIA2 0x01
#define REG_VAL_MAG_WIA2 0x09
#define REG_ADD_MAG_ST2 0x10   // the chip's ST1 (status 1; bit 0 data ready), not its ST2 (0x18)
#define REG_ADD_MAG_DATA 0x11  // X low, X high, Y low, Y high, Z low, Z high
#define REG_ADD_MAG_CNTL2 0x31
#define REG_VAL_MAG_MODE_20HZ 0x04
#define MAG_DATA_LEN 6

// ---- BMP280 --------------------------------------------------------------------------
#define BMP280_AD0_LOW 0xEC   // address pin low, 7-bit 0x76
#define BMP280_AD0_HIGH 0xEE  // address pin high, 7-bit 0x77
#define BMP280_ADDR BMP280_AD0_HIGH

#define BMP280_REGISTER_DIG_T1 0x88
#define BMP280_REGISTER_DIG_T2 0x8A
#define BMP280_REGISTER_DIG_T3 0x8C
#define BMP280_REGISTER_DIG_P1 0x8E
#define BMP280_REGISTER_DIG_P2 0x90
#define BMP280_REGISTER_DIG_P3 0x92
#define BMP280_REGISTER_DIG_P4 0x94
#define BMP280_REGISTER_DIG_P5 0x96
#define BMP280_REGISTER_DIG_P6 0x98
#define BMP280_REGISTER_DIG_P7 0x9A
#define BMP280_REGISTER_DIG_P8 0x9C
#define BMP280_REGISTER_DIG_P9 0x9E
#define BMP280_REGISTER_CHIPID 0xD0
#define BMP280_REGISTER_VERSION 0xD1
#define BMP280_REGISTER_SOFTRESET 0xE0
#define BMP280_REGISTER_STATUS 0xF3
#define BMP280_REGISTER_CONTROL 0xF4
#define BMP280_REGISTER_CONFIG 0xF5

// The calibration words again, byte by byte (the same addresses as BMP280_REGISTER_DIG_*).
#define BMP280_DIG_T1_LSB_REG 0x88
#define BMP280_DIG_T1_MSB_REG 0x89
#define BMP280_DIG_T2_LSB_REG 0x8A
#define BMP280_DIG_T2_MSB_REG 0x8B
#define BMP280_DIG_T3_LSB_REG 0x8C
#define BMP280_DIG_T3_MSB_REG 0x8D
#define BMP280_DIG_P1_LSB_REG 0x8E
#define BMP280_DIG_P1_MSB_REG 0x8F
#define BMP280_DIG_P2_LSB_REG 0x90
#define BMP280_DIG_P2_MSB_REG 0x91
#define BMP280_DIG_P3_LSB_REG 0x92
#define BMP280_DIG_P3_MSB_REG 0x93
#define BMP280_DIG_P4_LSB_REG 0x94
#define BMP280_DIG_P4_MSB_REG 0x95
#define BMP280_DIG_P5_LSB_REG 0x96
#define BMP280_DIG_P5_MSB_REG 0x97
#define BMP280_DIG_P6_LSB_REG 0x98
#define BMP280_DIG_P6_MSB_REG 0x99
#define BMP280_DIG_P7_LSB_REG 0x9A
#define BMP280_DIG_P7_MSB_REG 0x9B
#define BMP280_DIG_P8_LSB_REG 0x9C
#define BMP280_DIG_P8_MSB_REG 0x9D
#define BMP280_DIG_P9_LSB_REG 0x9E
#define BMP280_DIG_P9_MSB_REG 0x9F

#define BMP280_PRESS_MSB_REG 0xF7   // raw pressure bits 19..12
#define BMP280_PRESS_LSB_REG 0xF8   // bits 11..4
#define BMP280_PRESS_XLSB_REG 0xF9  // bits 3..0 in the upper nibble
#define BMP280_TEMP_MSB_REG 0xFA    // raw temperature, same layout
#define BMP280_TEMP_LSB_REG 0xFB
#define BMP280_TEMP_XLSB_REG 0xFC

#define BMP280_VAL_CHIPID 0x58  // identity of a BMP280
// ctrl_meas: osrs_t x16 (111), osrs_p x16 (111), normal mode (11).
#define BMP280_VAL_CONTROL 0xFF
// config: standby 0.5 ms (000), IIR filter field 5 (101), 3-wire SPI off.
#define BMP280_VAL_CONFIG 0x14

extern "C" {

// ---- Records ---------------------------------------------------------------------------
// Kind of sensor found, one byte.
typedef enum : uint8_t {
  IMU_EN_SENSOR_TYPE_NULL = 0,
  IMU_EN_SENSOR_TYPE_ICM20948 = 1,
  IMU_EN_SENSOR_TYPE_BMP280 = 2,
  IMU_EN_SENSOR_TYPE_MAX = 3,
} IMU_EN_SENSOR_TYPE;

// Three axis values of one sensor, in counts.
typedef struct imu_st_sensor_data_tag {
  int16_t s16X;
  int16_t s16Y;
  int16_t s16Z;
} IMU_ST_SENSOR_DATA;

// Orientation in degrees.
typedef struct imu_st_angles_data_tag {
  float fYaw;
  float fPitch;
  float fRoll;
} IMU_ST_ANGLES_DATA;

// Eight-sample moving average of 16-bit samples.
typedef struct {
  uint8_t u8Index;          // slot of the next sample, 0..7
  int16_t s16AvgBuffer[8];  // last eight samples, ring order
} ICM20948_ST_AVG_DATA;

// Eight-sample moving average of 32-bit values.
typedef struct {
  uint8_t Index;         // slot of the next value, 0..7
  int32_t AvgBuffer[8];  // last eight values, ring order
} BMP280_AvgTypeDef;

// BMP280 factory calibration and the fine temperature of the last
// temperature compensation.
typedef struct {
  uint16_t T1;
  int16_t T2;
  int16_t T3;
  uint16_t P1;
  int16_t P2;
  int16_t P3;
  int16_t P4;
  int16_t P5;
  int16_t P6;
  int16_t P7;
  int16_t P8;
  int16_t P9;
  int32_t T_fine;
} BMP280_HandleTypeDef;

// ---- Driver state ------------------------------------------------------------------------
extern float q0, q1, q2, q3;              // orientation quaternion, q0 the scalar part
extern IMU_ST_SENSOR_DATA gstGyroOffset;  // gyroscope zero-rate offsets, counts
extern int32_t gs32Pressure0;             // reference pressure of altitude 0, Pa
extern BMP280_HandleTypeDef bmp280;       // BMP280 calibration

// ---- Front end ------------------------------------------------------------------------------
// Probes and configures both sensors, writes the kinds found, resets the
// quaternion to the identity.
void imuInit(IMU_EN_SENSOR_TYPE *penMotionSensorType, IMU_EN_SENSOR_TYPE *penPressureType);
// One motion cycle: angles in degrees, smoothed counts of the three sensors.
void imuDataGet(IMU_ST_ANGLES_DATA *pstAngles, IMU_ST_SENSOR_DATA *pstGyroRawData,
                IMU_ST_SENSOR_DATA *pstAccelRawData, IMU_ST_SENSOR_DATA *pstMagnRawData);
// One pressure cycle: smoothed temperature (0.01 degC), pressure (Pa), altitude (cm).
void pressSensorDataGet(int32_t *ps32Temperature, int32_t *ps32Pressure, int32_t *ps32Altitude);

// ---- Register access ----------------------------------------------------------------------
// One register of a sensor-bus device (8-bit address); 0 when the read fails.
uint8_t I2C_ReadOneByte(uint8_t DevAddr, uint8_t RegAddr);
// Writes one register; a failed write is lost.
void I2C_WriteOneByte(uint8_t DevAddr, uint8_t RegAddr, uint8_t value);

// ---- Moving averages ------------------------------------------------------------------------
// Stores InVal in the next of eight slots and writes the floor of their mean.
void icm20948CalAvgValue(uint8_t *pIndex, int16_t *pAvgBuffer, int16_t InVal, int32_t *pOutVal);
void bmp280CalAvgValue(uint8_t *pIndex, int32_t *pAvgBuffer, int32_t InVal, int32_t *pOutVal);

// ---- ICM-20948 ---------------------------------------------------------------------------------
bool icm20948Check(void);
void icm20948init(void);
void icm20948GyroOffset(void);
void icm20948GyroRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z);
void icm20948AccelRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z);

// ---- AK09916 through the auxiliary master ------------------------------------------------------
void icm20948ReadSecondary(uint8_t u8I2CAddr, uint8_t u8RegAddr, uint8_t u8Len, uint8_t *pu8data);
void icm20948WriteSecondary(uint8_t u8I2CAddr, uint8_t u8RegAddr, uint8_t u8data);
bool icm20948MagCheck(void);
void icm20948MagRead(int16_t *ps16X, int16_t *ps16Y, int16_t *ps16Z);

// ---- Orientation filter -------------------------------------------------------------------------
// One filter step: rates in rad/s, acceleration and field in any units.
void imuAHRSupdate(float gx, float gy, float gz, float ax, float ay, float az, float mx, float my,
                   float mz);
// Fast approximate 1/sqrt(x), x not negative.
float invSqrt(float x);

// ---- BMP280
// --------------------------------------------------------------------------------------
bool bmp280Check(void);
void bmp280Init(void);
void bmp280ReadCalibration(void);
// Temperature in 0.01 degC and pressure in Pa.
void bmp280TandPGet(float *temperature, float *pressure);
float bmp280CompensateTemperature(int32_t adc_T);
float bmp280CompensatePressure(int32_t adc_P);
// Altitude in cm for PressureVal (Pa) against gs32Pressure0.
void bmp280CalculateAbsoluteAltitude(int32_t *pAltitude, int32_t PressureVal);

}  // extern "C"
