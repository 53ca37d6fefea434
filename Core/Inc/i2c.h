// I2C1, the sensor bus: 100 kHz standard mode on PB8 (SCL) and PB9 (SDA).
#pragma once

#include "main.h"

extern "C" {

extern I2C_HandleTypeDef hi2c1;

void MX_I2C1_Init(void);

}  // extern "C"
