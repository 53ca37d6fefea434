// Single-register access: the transfer parameters, and what a failed
// transfer gives back.
#include "driver_fixture.h"

using fake::Read;
using fake::Write;

class RegisterAccessTest : public DriverTest {};

TEST_F(RegisterAccessTest, ReadReturnsTheByteUnchanged) {
  for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x5A}, uint8_t{0xFF}}) {
    fake::Script({Read(0xD0, 0x2D, value)});
    EXPECT_EQ(I2C_ReadOneByte(0xD0, 0x2D), value);
    ExpectScriptDone();
  }
}

TEST_F(RegisterAccessTest, FailedReadGivesZero) {
  for (const HAL_StatusTypeDef status : {HAL_ERROR, HAL_BUSY, HAL_TIMEOUT}) {
    fake::Script({Read(0xEE, 0xD0, 0x58, status)});  // the byte never arrives
    EXPECT_EQ(I2C_ReadOneByte(0xEE, 0xD0), 0) << "status " << status;
    ExpectScriptDone();
  }
}

TEST_F(RegisterAccessTest, WriteSendsRegisterThenValue) {
  fake::Script({Write(0xD0, 0x7F, 0x20), Write(0xEE, 0xF4, 0xFF, HAL_ERROR), Write(0xD0, 0x06, 0x01)});
  I2C_WriteOneByte(0xD0, 0x7F, 0x20);
  I2C_WriteOneByte(0xEE, 0xF4, 0xFF);  // lost without notice
  I2C_WriteOneByte(0xD0, 0x06, 0x01);
  ExpectScriptDone();  // also checks handle, lengths and time-outs of every call
}
