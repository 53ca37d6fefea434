// The ICM-20948 auxiliary-master transfers as the firmware's driver makes them,
// written once for every test that needs them: the unit tests turn them into
// expected transactions, the chip-model tests play them on the simulated board.
// A bus offers write(dev, reg, value), read(dev, reg) -> value and delay(ms);
// dev is the 8-bit bus address.
#pragma once

#include <cstdint>

namespace aux_seq {

inline constexpr uint8_t kIcm = 0xD0;  // ICM-20948, 7-bit 0x68

// icm20948ReadSecondary: 10 writes, len + 2 reads, one 5 ms window; the bytes
// read from EXT_SLV_SENS_DATA_00 on go to out.
template <class Bus>
void read(Bus &bus, uint8_t addr, uint8_t reg, uint8_t len, uint8_t *out) {
  bus.write(kIcm, 0x7F, 0x30);
  bus.write(kIcm, 0x03, addr);
  bus.write(kIcm, 0x04, reg);
  bus.write(kIcm, 0x05, static_cast<uint8_t>(0x80 | len));
  bus.write(kIcm, 0x7F, 0x00);
  const uint8_t user_ctrl = bus.read(kIcm, 0x03);
  bus.write(kIcm, 0x03, static_cast<uint8_t>(user_ctrl | 0x20));
  bus.delay(5);
  bus.write(kIcm, 0x03, static_cast<uint8_t>(user_ctrl & ~0x20));
  for (uint8_t i = 0; i < len; i++) out[i] = bus.read(kIcm, static_cast<uint8_t>(0x3B + i));
  bus.write(kIcm, 0x7F, 0x30);
  bus.write(kIcm, 0x05, bus.read(kIcm, 0x05));
  bus.write(kIcm, 0x7F, 0x00);
}

// icm20948WriteSecondary: 11 writes, 2 reads, one 5 ms window.
template <class Bus>
void write(Bus &bus, uint8_t addr, uint8_t reg, uint8_t value) {
  bus.write(kIcm, 0x7F, 0x30);
  bus.write(kIcm, 0x07, addr);
  bus.write(kIcm, 0x08, reg);
  bus.write(kIcm, 0x0A, value);
  bus.write(kIcm, 0x09, 0x81);
  bus.write(kIcm, 0x7F, 0x00);
  const uint8_t user_ctrl = bus.read(kIcm, 0x03);
  bus.write(kIcm, 0x03, static_cast<uint8_t>(user_ctrl | 0x20));
  bus.delay(5);
  bus.write(kIcm, 0x03, static_cast<uint8_t>(user_ctrl & ~0x20));
  bus.write(kIcm, 0x7F, 0x30);
  bus.write(kIcm, 0x05, bus.read(kIcm, 0x05));
  bus.write(kIcm, 0x7F, 0x00);
}

}  // namespace aux_seq
