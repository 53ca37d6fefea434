// AK09916 model, following TDK InvenSense DS-000189 rev 1.3 sections 12-13
// (the magnetometer's register map, ST1/ST2/CNTL2/CNTL3, data format, address
// auto-increment) and, for what that text leaves out, the AK0991x family's
// AKM AK09911 datasheet MS1526-E-01 sections 6.3-6.4 (mode transitions,
// continuous re-set, data protection, data skip, overflow).
//
// What is modelled: WIA1/WIA2; CNTL2 modes power-down, single and continuous
// 10/20/50/100 Hz; CNTL3.SRST (soft reset: every register to its reset value,
// power-down); ST1.DRDY when a measurement is stored and ST1.DOR when a data
// set is overwritten unread or skipped, both cleared by reading a data
// register (HXL..TMPS) or ST2; data registers little-endian at 0.15 uT/LSB
// from the world's field plus white noise, along the chip's own axes (the
// accelerometer's axes with Y and Z reversed); ST2.HOFL; the address
// auto-increment 0x00-0x03, 0x10-0x18 (then 0x00) and 0x30-0x32 (then 0x30).
//
// Data protection: reading any of HXL..TMPS starts a read; until ST2 is read
// the data registers are protected: a measurement that ends meanwhile is
// skipped (not stored, DOR set, DRDY stays clear). Reading ST2 ends the read.
// The firmware never reads ST2. Whether its repeated CNTL2 write ends the read
// is not documented, so both are offered:
// - default: writing a measuring mode (a continuous mode again, too) starts a
//   new measurement and ends the protection (data update every report cycle);
// - Faults::mag_strict_protection, and the worst part (Faults::worst_parts):
//   the write starts a new measurement but the protection stays, so after the
//   first data read nothing is stored again (the datasheet's rule read
//   strictly: only the ST2 read ends it).
// A measurement ends kMeasurementTime after it starts; in continuous mode the
// next one ends a period later (100 ms at 10 Hz, 50 ms at 20 Hz, ...).
//
// Simplifications, each with its reason:
// - The measurement time is chosen (8 ms), not taken from a datasheet.
// Mode changes (AK09911 MS1526-E-01 section 6.3, the AK0991x rule): a mode is
// set from power-down, after at least kPowerDownDwell (100 us) there. What the
// chip does otherwise is not documented; model choice: the write is ignored
// and noted (the chip stays as it was). A change from one measuring mode to
// another without power-down, and a mode set less than 100 us after power-down
// was entered (by a write, the end of a single measurement or a soft reset),
// are such writes; power-on is taken as long past. Setting the same measuring mode again is no
// change (it restarts the measurement, as above): that is what the firmware
// does every cycle, after one set-up from power-down long after power-on.
// - Self-test mode, the test registers TS1/TS2 and addresses outside the map
//   are not modelled; touching them is noted and reads give 0.
// - TMPS (a dummy in this chip) reads 0.
#include "ak09916.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "diagnostics.h"
#include "hex.h"
#include "noise.h"
#include "world.h"

namespace sim {
namespace {

using namespace ak09916;

bool is_continuous(uint8_t mode) {
  return mode == MODE_CONT_10HZ || mode == MODE_CONT_20HZ || mode == MODE_CONT_50HZ || mode == MODE_CONT_100HZ;
}

constexpr uint64_t kMaxReplayedMeasurements = 16;

}  // namespace

Ak09916::Ak09916(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag)
    : world_(world), noise_(noise), faults_(faults), diag_(diag) {
  index_.fill(-1);
  for (std::size_t i = 0; i < std::size(kRegisters); ++i) index_[kRegisters[i].address] = static_cast<int16_t>(i);
  reset();
}

void Ak09916::reset() {
  regs_.fill(0);
  for (const RegisterInfo &r : kRegisters) regs_[r.address] = r.reset;
  if (faults_.mag_wrong_id) regs_[WIA2] = kWrongWia2;
  measuring_ = false;
  reading_ = false;
}

const RegisterInfo *Ak09916::info(uint8_t reg) const {
  const int16_t i = index_[reg];
  return i < 0 ? nullptr : &kRegisters[static_cast<std::size_t>(i)];
}

Nanos Ak09916::period_of(uint8_t mode) {
  switch (mode) {
    case MODE_CONT_10HZ: return 100 * kNsPerMs;
    case MODE_CONT_20HZ: return 50 * kNsPerMs;
    case MODE_CONT_50HZ: return 20 * kNsPerMs;
    case MODE_CONT_100HZ: return 10 * kNsPerMs;
    default: return 0;
  }
}

uint8_t Ak09916::next_register(uint8_t reg) const {
  if (reg == RSV2) return ST1;
  if (reg == ST2) return WIA1;
  if (reg == CNTL3) return CNTL1;
  return static_cast<uint8_t>(reg + 1u);
}

void Ak09916::set_time(Nanos t) {
  if (t < now_) return;
  now_ = t;
  const uint8_t mode = regs_[CNTL2];
  const Nanos period = period_of(mode);
  if (measuring_ && period != 0 && next_end_ <= t) {
    const uint64_t pending = (t - next_end_) / period + 1;
    if (pending > kMaxReplayedMeasurements) {
      // Only the last few matter; the earlier ones would each have been
      // overwritten unread (DOR) or skipped.
      const uint64_t drop = pending - kMaxReplayedMeasurements;
      next_end_ += drop * period;
      if (!faults_.mag_never_ready) {
        regs_[ST1] |= ST1_DOR;
        (reading_ ? skipped_ : stored_) += drop;
      }
    }
  }
  while (measuring_ && next_end_ <= t) {
    const Nanos end = next_end_;
    if (mode == MODE_SINGLE) {
      measuring_ = false;
      regs_[CNTL2] = MODE_POWER_DOWN;
      mode_allowed_at_ = end + kPowerDownDwell;
    } else {
      next_end_ += period;
    }
    finish_measurement(end);
  }
}

void Ak09916::finish_measurement(Nanos t) {
  if (faults_.mag_never_ready) return;
  if (reading_) {
    regs_[ST1] |= ST1_DOR;
    ++skipped_;
    return;
  }
  if (regs_[ST1] & ST1_DRDY) regs_[ST1] |= ST1_DOR;
  const Physics p = world_.at(t);
  const double sigma = world_.settings().mag_noise_ut;
  // The chip's axes are the accelerometer's with Y and Z reversed.
  const double ut[3] = {p.field_ut.x + sigma * noise_.gaussian(kNoiseMagX, t),
                        -p.field_ut.y + sigma * noise_.gaussian(kNoiseMagY, t),
                        -p.field_ut.z + sigma * noise_.gaussian(kNoiseMagZ, t)};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const double counts = std::clamp(std::floor(ut[axis] / kUtPerLsb + 0.5), -32752.0, 32752.0);
    const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(counts));
    regs_[HXL + 2 * axis] = static_cast<uint8_t>(v & 0xFFu);
    regs_[HXL + 2 * axis + 1] = static_cast<uint8_t>(v >> 8);
  }
  const bool overflow = std::fabs(ut[0]) + std::fabs(ut[1]) + std::fabs(ut[2]) >= kOverflowUt;
  regs_[ST2] = overflow ? ST2_HOFL : 0;
  regs_[ST1] |= ST1_DRDY;
  ++stored_;
}

uint8_t Ak09916::read_register(uint8_t reg) {
  const RegisterInfo *r = info(reg);
  if (r == nullptr) {
    diag_.note("AK09916: read of unmodelled register " + hex(reg, 2));
    return 0;
  }
  const uint8_t value = regs_[reg];
  if ((reg >= HXL && reg <= TMPS) || reg == ST2) {
    regs_[ST1] &= static_cast<uint8_t>(~(ST1_DRDY | ST1_DOR));
    reading_ = reg != ST2;
  }
  return value;
}

void Ak09916::write_register(uint8_t reg, uint8_t value) {
  const RegisterInfo *r = info(reg);
  if (r == nullptr) {
    diag_.note("AK09916: write of unmodelled register " + hex(reg, 2));
    return;
  }
  if (r->access == Access::ReadOnly) {
    diag_.note(std::string("AK09916: write to read-only ") + r->name + " ignored");
    return;
  }
  switch (reg) {
    case CNTL2: set_mode(value); break;
    case CNTL3:
      if (value & CNTL3_SRST) {
        reset();
        mode_allowed_at_ = now_ + kPowerDownDwell;
      } else if (value != 0) {
        diag_.note("AK09916: CNTL3 reserved bits written (" + hex(value, 2) + ")");
      }
      break;
    default: regs_[reg] = value; break;
  }
}

void Ak09916::set_mode(uint8_t mode) {
  const uint8_t old = regs_[CNTL2];
  mode &= 0x1Fu;
  if (mode != MODE_POWER_DOWN && mode != MODE_SINGLE && !is_continuous(mode)) {
    diag_.note("AK09916: CNTL2 mode " + hex(mode, 2) + " not modelled (treated as power-down)");
    mode = MODE_POWER_DOWN;
  }
  if (mode != MODE_POWER_DOWN && mode != old) {
    if (old != MODE_POWER_DOWN) {
      diag_.note("AK09916: CNTL2 mode change " + hex(old, 2) + " -> " + hex(mode, 2) + " without power-down (ignored)");
      return;
    }
    if (now_ < mode_allowed_at_) {
      diag_.note("AK09916: CNTL2 mode " + hex(mode, 2) + " set less than 100 us after power-down (ignored)");
      return;
    }
  }
  if (mode == MODE_POWER_DOWN && old != MODE_POWER_DOWN) mode_allowed_at_ = now_ + kPowerDownDwell;
  regs_[CNTL2] = mode;
  if (mode == MODE_POWER_DOWN) {
    measuring_ = false;
    return;
  }
  // Setting a measuring mode, or setting a continuous mode again, starts a new
  // measurement now.
  measuring_ = true;
  next_end_ = now_ + kMeasurementTime;
  if (!faults_.mag_strict_protection && !faults_.worst_parts) reading_ = false;
}

}  // namespace sim
