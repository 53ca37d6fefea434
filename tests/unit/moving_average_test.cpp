// Eight-sample moving averages, 16-bit and 32-bit variants.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "Velmora_Korvel.h"

namespace {

struct AvgCase {
  const char *name;
  std::vector<int32_t> inputs;
  std::vector<int32_t> outputs;  // after each input
};

// Fresh 16-bit and 32-bit states, fed the same samples.
void RunBoth(const AvgCase &c, bool sixteen_bit_too) {
  ICM20948_ST_AVG_DATA s16 = {};
  BMP280_AvgTypeDef s32 = {};
  for (size_t i = 0; i < c.inputs.size(); i++) {
    int32_t out32 = 12345;
    bmp280CalAvgValue(&s32.Index, s32.AvgBuffer, c.inputs[i], &out32);
    EXPECT_EQ(out32, c.outputs[i]) << c.name << ", 32-bit, call " << i + 1;
    EXPECT_EQ(s32.Index, (i + 1) % 8);
    if (sixteen_bit_too) {
      int32_t out16 = 12345;
      icm20948CalAvgValue(&s16.u8Index, s16.s16AvgBuffer, static_cast<int16_t>(c.inputs[i]), &out16);
      EXPECT_EQ(out16, c.outputs[i]) << c.name << ", 16-bit, call " << i + 1;
      EXPECT_EQ(s16.u8Index, (i + 1) % 8);
    }
  }
}

}  // namespace

TEST(MovingAverage, RampsFloorsAndWraps) {
  const std::vector<AvgCase> cases = {
      {"ramp of 800", {800, 800, 800, 800, 800, 800, 800, 800, 800}, {100, 200, 300, 400, 500, 600, 700, 800, 800}},
      {"floor of -1/8", {-1}, {-1}},
      {"floor of 7/8", {7}, {0}},
      {"floor of -8/8", {-8}, {-1}},
      // The ninth sample replaces the first: the mean covers samples 2..9.
      {"ninth overwrites slot 0", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 1, 1, 2, 3, 4, 5, 6}},
      {"negative mean rounds down", {-9, -9, -9, -9, -9, -9, -9, -10}, {-2, -3, -4, -5, -6, -7, -8, -10}},
      {"16-bit extremes low",
       {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768},
       {-4096, -8192, -12288, -16384, -20480, -24576, -28672, -32768}},
      {"16-bit extremes high",
       {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767},
       {4095, 8191, 12287, 16383, 20479, 24575, 28671, 32767}},
  };
  for (const AvgCase &c : cases) {
    RunBoth(c, true);
  }
}

TEST(MovingAverage, ThirtyTwoBitSumNeverOverflows) {
  // Eight int32 values may sum beyond 32 bits; their floored mean always fits.
  const int32_t hi = INT32_MAX, lo = INT32_MIN;
  const std::vector<AvgCase> cases = {
      {"eight INT32_MAX",
       {hi, hi, hi, hi, hi, hi, hi, hi},
       {268435455, 536870911, 805306367, 1073741823, 1342177279, 1610612735, 1879048191, hi}},
      {"eight INT32_MIN",
       {lo, lo, lo, lo, lo, lo, lo, lo},
       {-268435456, -536870912, -805306368, -1073741824, -1342177280, -1610612736, -1879048192, lo}},
      {"mixed",
       {hi, hi, hi, hi, lo, lo, lo, lo},
       {268435455, 536870911, 805306367, 1073741823, 805306367, 536870911, 268435455, -1}},
      {"altitudes of pressure 0",
       {4433000, 4433000, 4433000, 4433000, 4433000, 4433000, 4433000, 4433000},
       {554125, 1108250, 1662375, 2216500, 2770625, 3324750, 3878875, 4433000}},
  };
  for (const AvgCase &c : cases) {
    RunBoth(c, false);
  }
}

TEST(MovingAverage, StrayIndexStaysInsideTheRing) {
  // An index beyond 7 (never produced by the averages themselves) is taken
  // modulo 8 instead of writing past the buffer.
  BMP280_AvgTypeDef s32 = {};
  s32.Index = 13;
  int32_t out = 0;
  bmp280CalAvgValue(&s32.Index, s32.AvgBuffer, 800, &out);
  EXPECT_EQ(s32.AvgBuffer[5], 800);
  EXPECT_EQ(s32.Index, 6);
  EXPECT_EQ(out, 100);

  ICM20948_ST_AVG_DATA s16 = {};
  s16.u8Index = 255;
  icm20948CalAvgValue(&s16.u8Index, s16.s16AvgBuffer, -8, &out);
  EXPECT_EQ(s16.s16AvgBuffer[7], -8);
  EXPECT_EQ(s16.u8Index, 0);
  EXPECT_EQ(out, -1);
}
