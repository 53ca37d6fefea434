// Expected bus traffic of the auxiliary-master transfers, for tests whose
// subject calls them (the sequences themselves are spelled out literally in
// the magnetometer tests).
#pragma once

#include <cstdint>
#include <vector>

#include "fake_hal.h"

namespace seq {

constexpr uint8_t ICM = 0xD0;

// icm20948ReadSecondary: 10 writes, len + 2 reads, one 5 ms window.
// user_ctrl: what USER_CTRL reads; slv0_ctrl: what SLV0_CTRL reads at the end.
inline void AuxRead(std::vector<fake::Txn> &t, uint8_t addr, uint8_t reg,
                    const std::vector<uint8_t> &data, uint8_t user_ctrl = 0x00,
                    int slv0_ctrl = -1) {
  const auto len = static_cast<uint8_t>(data.size());
  const auto ctrl = static_cast<uint8_t>(slv0_ctrl < 0 ? (0x80 | len) : slv0_ctrl);
  t.push_back(fake::Write(ICM, 0x7F, 0x30));
  t.push_back(fake::Write(ICM, 0x03, addr));
  t.push_back(fake::Write(ICM, 0x04, reg));
  t.push_back(fake::Write(ICM, 0x05, static_cast<uint8_t>(0x80 | len)));
  t.push_back(fake::Write(ICM, 0x7F, 0x00));
  t.push_back(fake::Read(ICM, 0x03, user_ctrl));
  t.push_back(fake::Write(ICM, 0x03, static_cast<uint8_t>(user_ctrl | 0x20)));
  t.push_back(fake::Delay(5));
  t.push_back(fake::Write(ICM, 0x03, static_cast<uint8_t>(user_ctrl & ~0x20)));
  for (size_t i = 0; i < data.size(); i++) {
    t.push_back(fake::Read(ICM, static_cast<uint8_t>(0x3B + i), data[i]));
  }
  t.push_back(fake::Write(ICM, 0x7F, 0x30));
  t.push_back(fake::Read(ICM, 0x05, ctrl));
  t.push_back(fake::Write(ICM, 0x05, ctrl));
  t.push_back(fake::Write(ICM, 0x7F, 0x00));
}

// icm20948WriteSecondary: 11 writes, 2 reads, one 5 ms window.
inline void AuxWrite(std::vector<fake::Txn> &t, uint8_t addr, uint8_t reg, uint8_t value,
                     uint8_t user_ctrl = 0x00, uint8_t slv0_ctrl = 0x82) {
  t.push_back(fake::Write(ICM, 0x7F, 0x30));
  t.push_back(fake::Write(ICM, 0x07, addr));
  t.push_back(fake::Write(ICM, 0x08, reg));
  t.push_back(fake::Write(ICM, 0x0A, value));
  t.push_back(fake::Write(ICM, 0x09, 0x81));
  t.push_back(fake::Write(ICM, 0x7F, 0x00));
  t.push_back(fake::Read(ICM, 0x03, user_ctrl));
  t.push_back(fake::Write(ICM, 0x03, static_cast<uint8_t>(user_ctrl | 0x20)));
  t.push_back(fake::Delay(5));
  t.push_back(fake::Write(ICM, 0x03, static_cast<uint8_t>(user_ctrl & ~0x20)));
  t.push_back(fake::Write(ICM, 0x7F, 0x30));
  t.push_back(fake::Read(ICM, 0x05, slv0_ctrl));
  t.push_back(fake::Write(ICM, 0x05, slv0_ctrl));
  t.push_back(fake::Write(ICM, 0x7F, 0x00));
}

// One accelerometer or gyroscope read: low byte, then high byte, X, Y, Z.
inline void AxesRead(std::vector<fake::Txn> &t, uint8_t x_high_reg, int16_t x, int16_t y, int16_t z) {
  const int16_t v[3] = {x, y, z};
  for (int i = 0; i < 3; i++) {
    const auto u = static_cast<uint16_t>(v[i]);
    const auto high = static_cast<uint8_t>(x_high_reg + 2 * i);
    t.push_back(fake::Read(ICM, static_cast<uint8_t>(high + 1), static_cast<uint8_t>(u & 0xFF)));
    t.push_back(fake::Read(ICM, high, static_cast<uint8_t>(u >> 8)));
  }
}

}  // namespace seq
