// The simulated sensor board: one I2C bus with the ICM-20948 (and the AK09916
// behind its auxiliary master) and the BMP280, a world that drives what the
// chips measure, and the faults injected into it. Both the host platform and
// the board emulator run the firmware against one Board.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "i2c_target.h"

namespace sim {

// Simulated time in nanoseconds since power-on.
using Nanos = uint64_t;
inline constexpr Nanos kNsPerUs = 1'000;
inline constexpr Nanos kNsPerMs = 1'000'000;
inline constexpr Nanos kNsPerS = 1'000'000'000;

// One bus transaction as the trace shows it.
struct BusEvent {
  enum class Kind : uint8_t { Start, Write, Read, Stop, Busy };
  Nanos time;
  Kind kind;
  uint8_t addr7;  // Start: address on the wire; others: the addressed target (0 if none)
  uint8_t byte;   // Write/Read: the byte; Start: the R/W bit
  bool ack;       // Start/Write: acknowledged by a target; Read: master's ACK
};

// Fault injection, settable from the command line and from tests.
struct Faults {
  bool icm_absent = false;            // ICM-20948 (and its magnetometer) never acknowledge
  bool bmp_absent = false;            // BMP280 never acknowledges
  Nanos icm_gone_at = UINT64_MAX;     // ICM-20948 stops acknowledging from this time
  Nanos bmp_gone_at = UINT64_MAX;     // BMP280 stops acknowledging from this time
  Nanos busy_from = UINT64_MAX;       // bus held busy (a line stuck low) from this time ...
  Nanos busy_for = 0;                 // ... for this long
  bool mag_absent = false;            // AK09916 does not answer the auxiliary master
  bool mag_never_ready = false;       // AK09916 never raises data-ready
  bool mag_strict_protection = false; // data stay protected until ST2 is read (no release on a mode write)
  bool icm_wrong_id = false;          // WHO_AM_I answers something other than 0xEA
  bool bmp_wrong_id = false;          // chip id answers something other than 0x58
  bool mag_wrong_id = false;          // WIA1/WIA2 answer something other than 0x48 0x09
  bool bmp_bad_calibration = false;   // implausible calibration words
  bool aux_master_at_gyro_rate = false; // auxiliary master serviced at the gyro output rate
  bool hse_fails = false;             // the 8 MHz crystal never starts (platform-level)
  bool uart_stuck = false;            // console bytes cannot be sent (platform-level)
};

// Parses one --fault argument ("bmp-absent", "icm-gone=2.5", "bus-busy=1.0:0.2", ...)
// into faults; returns an empty string on success, else what is wrong with it.
std::string parse_fault(const std::string &text, Faults &faults);
// One line per fault name with its meaning, for --help.
std::string fault_help();

}  // namespace sim
