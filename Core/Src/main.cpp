// Application: brings the board up, has the driver find and configure the
// sensors, announces which answered, then prints one report on the console
// in every cycle, forever.
#include "main.h"

#include <stdio.h>  // printf, fputc and FILE in the global namespace
#include <cstdint>

#include "Velmora_Korvel.h"
#include "gpio.h"
#include "i2c.h"
#include "usart.h"

namespace {
constexpr uint32_t REPORT_PAUSE_MS = 100;
constexpr uint32_t CONSOLE_TIMEOUT_MS = 0xFFFF;
}  // namespace

int main(void) {
  IMU_EN_SENSOR_TYPE enMotionSensorType;
  IMU_EN_SENSOR_TYPE enPressureType;
  IMU_ST_ANGLES_DATA stAngles;
  IMU_ST_SENSOR_DATA stGyroRawData;
  IMU_ST_SENSOR_DATA stAccelRawData;
  IMU_ST_SENSOR_DATA stMagnRawData;
  int32_t s32PressureVal;
  int32_t s32TemperatureVal;
  int32_t s32AltitudeVal;

  (void)HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_I2C1_Init();
  MX_USART2_UART_Init();

  s32PressureVal = 0;
  s32TemperatureVal = 0;
  s32AltitudeVal = 0;

  imuInit(&enMotionSensorType, &enPressureType);
  if (IMU_EN_SENSOR_TYPE_ICM20948 == enMotionSensorType) {
    printf("Motion sersor is ICM-20948\n");
  } else {
    printf("Motion sersor NULL\n");
  }
  if (IMU_EN_SENSOR_TYPE_BMP280 == enPressureType) {
    printf("Pressure sersor is BMP280\n");
  } else {
    printf("Pressure sersor NULL\n");
  }

  while (1) {
    imuDataGet(&stAngles, &stGyroRawData, &stAccelRawData, &stMagnRawData);
    pressSensorDataGet(&s32TemperatureVal, &s32PressureVal, &s32AltitudeVal);
    printf("\r\n /-------------------------------------------------------------/ \r\n");
    printf("\r\n Roll: %.2f     Pitch: %.2f     Yaw: %.2f \r\n",
           static_cast<double>(stAngles.fRoll), static_cast<double>(stAngles.fPitch),
           static_cast<double>(stAngles.fYaw));
    printf("\r\n Acceleration: X: %d     Y: %d     Z: %d \r\n", stAccelRawData.s16X,
           stAccelRawData.s16Y, stAccelRawData.s16Z);
    printf("\r\n Gyroscope: X: %d     Y: %d     Z: %d \r\n", stGyroRawData.s16X, stGyroRawData.s16Y,
           stGyroRawData.s16Z);
    printf("\r\n Magnetic: X: %d     Y: %d     Z: %d \r\n", stMagnRawData.s16X, stMagnRawData.s16Y,
           stMagnRawData.s16Z);
    // hPa and m: each int32 to float, divided by 100 in single precision.
    printf("\r\n Pressure: %.2f     Altitude: %.2f \r\n",
           static_cast<double>(static_cast<float>(s32PressureVal) / 100.0f),
           static_cast<double>(static_cast<float>(s32AltitudeVal) / 100.0f));
    printf("\r\n Temperature: %.1f \r\n",
           static_cast<double>(static_cast<float>(s32TemperatureVal) / 100.0f));
    HAL_Delay(REPORT_PAUSE_MS);
  }
}

extern "C" {

// Character sink of the standard output: one byte on USART2, blocking until
// it has left; a byte that cannot be sent is dropped.
int fputc(int ch, FILE *f) {
  (void)f;
  uint8_t u8Ch = static_cast<uint8_t>(ch);
  (void)HAL_UART_Transmit(&huart2, &u8Ch, 1, CONSOLE_TIMEOUT_MS);
  return ch;
}

void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

  // 8 MHz crystal into the PLL, x9: 72 MHz.
  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  RCC_OscInitStruct.HSEState = RCC_HSE_ON;
  RCC_OscInitStruct.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
  RCC_OscInitStruct.HSIState = RCC_HSI_ON;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  RCC_OscInitStruct.PLL.PLLMUL = RCC_PLL_MUL9;
  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
    Error_Handler();
  }

  // Core and AHB 72 MHz, APB1 36 MHz, APB2 72 MHz; two flash wait states.
  RCC_ClkInitStruct.ClockType =
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV2;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK) {
    Error_Handler();
  }
}

// Kept out of line, also when the whole image is optimised together, so that
// the error stop is one place a debugger or the emulator can see.
__attribute__((noinline)) void Error_Handler(void) {
  __disable_irq();
  while (1) {
    __NOP();
  }
}

}  // extern "C"
