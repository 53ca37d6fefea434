// BMP280 model, following Bosch BST-BMP280-DS001 rev 1.23: start-up time
// t_startup (section 1, electrical characteristics), memory map and reset values
// (4.2), id/reset/status/ctrl_meas/config (4.3), measurement cycle and
// oversampling (3.3, 3.6), measurement time (3.8.1), IIR filter (3.3.3), data
// readout and shadowing (3.9-3.10), calibration map (3.11.2), compensation
// (8), interface selection and the I2C protocol (5.1, 5.2.1, 5.2.2).
//
// What is modelled:
// - Start-up: for t_startup (2 ms) after power-on, and again after a soft reset
//   (0xB6 to the reset register, the same power-on reset), the chip copies its
//   NVM into the image registers. It answers on the bus then, but status reads
//   im_update and every other register reads 0 (the chip id and the trimming
//   words are not there yet); writes are lost. Either is noted by name.
// - I2C: a write transaction is a sequence of register-address/data pairs
//   (S EE F4 30 F5 28 P sets ctrl_meas and config), no auto-increment on
//   writes; a read auto-increments from the register address last sent.
// - Chip id 0x58; calibration registers holding the datasheet's example
//   calibration; 0xA0/0xA1 (calib24/25, reserved) read 0x00.
// - ctrl_meas (osrs_t, osrs_p, mode) and config (t_sb, filter, spi3w_en);
//   sleep, forced and normal mode. A conversion ends one measurement time
//   after it starts (3.8.1: typical 1 + 2*T_os + 2*P_os + 0.5 ms; the worst
//   part takes the maximum, 1.25 + 2.3*T_os + 2.3*P_os + 0.575 ms); forced
//   mode then falls back to sleep (the mode bits read 00), normal mode starts
//   the next one t_sb later. status.measuring is set for the whole
//   measurement time (the worst part raises it only PartTiming's measuring
//   delay after the start: field reports, a model choice for the figure),
//   status.im_update for its first kNvmCopyTime (the NVM copy before every
//   conversion).
// - At the end of each conversion the world's temperature and pressure, with
//   white noise, are turned into the raw values whose compensated output (the
//   datasheet formulas with the example calibration) is nearest the truth,
//   passed through the IIR filter and stored in the result registers; before
//   the first conversion, and for a skipped measurement, the result is 0x80000.
// - config.spi3w_en selects 3-wire SPI; with CSB tied high (this board) the
//   interface is I2C whatever the bit says: it is stored and reads back, with
//   no effect.
//
// Reads: the result registers are latched at the START of a read transaction,
// so a burst is consistent; separate one-byte reads, as the firmware makes
// them, read whatever is current at each read, and a conversion that ends
// between two of them mixes two results in one value. This is the chip's
// behaviour and is not hidden.
//
// Simplifications, each with its reason:
// - Filter code 5 (the firmware's value; the datasheet defines codes 0-4) is
//   taken as coefficient 16, as are 6 and 7: the code table's last value, as
//   the oversampling table does for its codes above x16.
// - The IIR filter acts on the raw temperature too (the BME280 text; the
//   BMP280's is not explicit). Its memory is kept in full precision and
//   rounded to 20 bits on output. Writing config empties it.
// - A config write in normal mode (3.6.3: such writes "may be ignored"; the
//   firmware writes config after entering normal mode): the typical part
//   takes it, the worst part ignores it and the write is noted.
// - Any ctrl_meas write restarts the measurement cycle at once; a conversion
//   in progress is abandoned.
// - The NVM copy before a conversion has no figure in the datasheet: it is
//   taken as the first 0.5 ms of the measurement time (kNvmCopyTime).
// - Without the filter the results carry 16 + (osrs - 1) bits.
// - After a long time without bus traffic at most the last 256 conversions
//   are replayed; the filter has converged by then.
// - Unmodelled, and noted by name when touched: registers outside the map
//   (0xD1 and the other reserved addresses read 0), the reserved config bit 1.
//   The SPI interface is not modelled: the board wires the chip for I2C.
// - Faults::bmp_bad_calibration changes only what the calibration registers
//   hold: the ADC still follows the true (example) calibration.
#include "bmp280.h"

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

using namespace bmp280;

constexpr uint64_t kMaxReplayedConversions = 256;

void put_word(std::array<uint8_t, 256> &regs, uint8_t addr, uint16_t word) {
  regs[addr] = static_cast<uint8_t>(word & 0xFFu);
  regs[addr + 1u] = static_cast<uint8_t>(word >> 8);
}

}  // namespace

Bmp280::Bmp280(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag)
    : world_(world), noise_(noise), faults_(faults), diag_(diag), parts_(PartTiming::of(faults.worst_parts)) {
  index_.fill(-1);
  for (std::size_t i = 0; i < std::size(kRegisters); ++i) index_[kRegisters[i].address] = static_cast<int16_t>(i);
  reset();
  ready_at_ = parts_.bmp_ready_at();  // powered up before time 0
}

void Bmp280::reset() {
  regs_.fill(0);
  for (const RegisterInfo &r : kRegisters) regs_[r.address] = r.reset;
  if (faults_.bmp_wrong_id) regs_[ID] = kWrongChipId;
  const Bmp280Calibration &c = faults_.bmp_bad_calibration ? kImplausibleCalibration : true_calibration();
  const uint16_t words[12] = {c.T1,
                              static_cast<uint16_t>(c.T2),
                              static_cast<uint16_t>(c.T3),
                              c.P1,
                              static_cast<uint16_t>(c.P2),
                              static_cast<uint16_t>(c.P3),
                              static_cast<uint16_t>(c.P4),
                              static_cast<uint16_t>(c.P5),
                              static_cast<uint16_t>(c.P6),
                              static_cast<uint16_t>(c.P7),
                              static_cast<uint16_t>(c.P8),
                              static_cast<uint16_t>(c.P9)};
  for (unsigned i = 0; i < 12; ++i) put_word(regs_, static_cast<uint8_t>(CALIB00 + 2 * i), words[i]);
  active_ = false;
  filter_empty_ = true;
  latched_ = false;
  ready_at_ = now_ + kStartupTime;
}

const RegisterInfo *Bmp280::info(uint8_t reg) const {
  const int16_t i = index_[reg];
  return i < 0 ? nullptr : &kRegisters[static_cast<std::size_t>(i)];
}

Nanos Bmp280::measurement_time() const {
  return bmp280::measurement_time(kOversampling[regs_[CTRL_MEAS] >> 5], kOversampling[(regs_[CTRL_MEAS] >> 2) & 7u],
                                  false);
}

Nanos Bmp280::max_measurement_time() const {
  return bmp280::measurement_time(kOversampling[regs_[CTRL_MEAS] >> 5], kOversampling[(regs_[CTRL_MEAS] >> 2) & 7u],
                                  true);
}

Nanos Bmp280::conversion_time() const {
  return parts_.bmp_max_measurement ? max_measurement_time() : measurement_time();
}

bool Bmp280::within_conversion(Nanos len) const { return active_ && now_ >= cycle_start_ && now_ - cycle_start_ < len; }

uint8_t Bmp280::status() const {
  if (starting()) return STATUS_IM_UPDATE;  // the power-on reset's NVM copy
  uint8_t s = 0;
  if (within_conversion(conversion_time()) && !within_conversion(parts_.bmp_measuring_delay)) s |= STATUS_MEASURING;
  if (within_conversion(kNvmCopyTime)) s |= STATUS_IM_UPDATE;
  return s;
}

uint32_t Bmp280::raw_pressure() const {
  return (uint32_t{regs_[PRESS_MSB]} << 12) | (uint32_t{regs_[PRESS_LSB]} << 4) | (regs_[PRESS_XLSB] >> 4);
}

uint32_t Bmp280::raw_temperature() const {
  return (uint32_t{regs_[TEMP_MSB]} << 12) | (uint32_t{regs_[TEMP_LSB]} << 4) | (regs_[TEMP_XLSB] >> 4);
}

void Bmp280::start_cycle(Nanos t) {
  cycle_start_ = t;
  active_ = true;
}

void Bmp280::set_time(Nanos t) {
  if (t < now_) return;
  now_ = t;
  while (active_) {
    const Nanos measure = conversion_time();
    const Nanos end = cycle_start_ + measure;
    if (end > t) break;
    if ((regs_[CTRL_MEAS] & MODE_MASK) == MODE_NORMAL) {
      const Nanos period = measure + kStandby[regs_[CONFIG] >> 5];
      const uint64_t pending = (t - end) / period + 1;
      if (pending > kMaxReplayedConversions) {
        cycle_start_ += (pending - kMaxReplayedConversions) * period;
        continue;
      }
      convert(end);
      cycle_start_ += period;
    } else {
      convert(end);
      regs_[CTRL_MEAS] &= static_cast<uint8_t>(~MODE_MASK);  // forced: back to sleep
      active_ = false;
    }
  }
}

void Bmp280::store(uint8_t msb_reg, uint32_t raw) {
  regs_[msb_reg] = static_cast<uint8_t>((raw >> 12) & 0xFFu);
  regs_[msb_reg + 1u] = static_cast<uint8_t>((raw >> 4) & 0xFFu);
  regs_[msb_reg + 2u] = static_cast<uint8_t>((raw & 0x0Fu) << 4);
}

void Bmp280::convert(Nanos t) {
  ++conversions_;
  const unsigned t_code = regs_[CTRL_MEAS] >> 5;
  const unsigned p_code = (regs_[CTRL_MEAS] >> 2) & 7u;
  const unsigned t_os = kOversampling[t_code];
  const unsigned p_os = kOversampling[p_code];
  if (t_os == 0) {
    // Without a temperature there is no pressure either.
    store(TEMP_MSB, kSkipped);
    store(PRESS_MSB, kSkipped);
    return;
  }
  const Physics phys = world_.at(t);
  const WorldSettings &s = world_.settings();
  const double celsius = phys.temperature_c + s.temperature_noise_c / std::sqrt(static_cast<double>(t_os)) *
                                                  noise_.gaussian(kNoiseTemperature, t);
  const Bmp280Calibration &cal = true_calibration();
  const int32_t adc_t = bmp280_invert_temperature(cal, celsius);
  int32_t adc_p = 0;
  if (p_os != 0) {
    const double pascal = phys.pressure_pa + s.pressure_noise_pa / std::sqrt(static_cast<double>(p_os)) *
                                                 noise_.gaussian(kNoisePressure, t);
    adc_p = bmp280_invert_pressure(cal, bmp280_t_fine(cal, adc_t), pascal);
  }

  const unsigned coefficient = kFilterCoefficient[(regs_[CONFIG] >> 2) & 7u];
  uint32_t out_t = 0, out_p = 0;
  if (coefficient > 1) {
    const double c = coefficient;
    if (filter_empty_) {
      filtered_t_ = adc_t;
      filtered_p_ = adc_p;
      filter_empty_ = false;
    } else {
      filtered_t_ = (filtered_t_ * (c - 1.0) + adc_t) / c;
      if (p_os != 0) filtered_p_ = (filtered_p_ * (c - 1.0) + adc_p) / c;
    }
    out_t = static_cast<uint32_t>(std::floor(filtered_t_ + 0.5));
    out_p = static_cast<uint32_t>(std::floor(filtered_p_ + 0.5));
  } else {
    auto resolution = [](uint32_t raw, unsigned code) {
      const unsigned bits = 16u + std::min(code, 5u) - 1u;
      return raw & ~((1u << (20u - bits)) - 1u);
    };
    out_t = resolution(static_cast<uint32_t>(adc_t), t_code);
    out_p = resolution(static_cast<uint32_t>(adc_p), p_code);
  }
  store(TEMP_MSB, out_t);
  store(PRESS_MSB, p_os == 0 ? kSkipped : out_p);
}

void Bmp280::begin_transaction(bool read) {
  if (!read) return;
  std::copy_n(regs_.begin() + PRESS_MSB, latch_.size(), latch_.begin());
  latched_ = true;
}

uint8_t Bmp280::read_register(uint8_t reg) {
  const RegisterInfo *r = info(reg);
  if (r == nullptr) {
    diag_.note("BMP280: read of unmodelled register " + hex(reg, 2));
    return 0;
  }
  if (reg == STATUS) return status();
  if (starting()) {
    diag_.note(std::string("BMP280: ") + r->name + " read during start-up (reads 0)");
    return 0;
  }
  if (r->access == Access::WriteOnly) return 0;
  if (latched_ && reg >= PRESS_MSB && reg <= TEMP_XLSB) return latch_[reg - PRESS_MSB];
  return regs_[reg];
}

void Bmp280::write_register(uint8_t reg, uint8_t value) {
  const RegisterInfo *r = info(reg);
  if (r == nullptr) {
    diag_.note("BMP280: write of unmodelled register " + hex(reg, 2));
    return;
  }
  if (starting()) {
    diag_.note(std::string("BMP280: ") + r->name + " written during start-up, lost");
    return;
  }
  if (r->access == Access::ReadOnly) {
    diag_.note(std::string("BMP280: write to read-only ") + r->name + " ignored");
    return;
  }
  switch (reg) {
    case RESET:
      if (value == kResetCommand) reset();
      break;
    case CTRL_MEAS:
      regs_[CTRL_MEAS] = value;
      if ((value & MODE_MASK) == MODE_SLEEP) {
        active_ = false;
      } else {
        start_cycle(now_);
      }
      break;
    case CONFIG:
      if (parts_.bmp_ignores_config_in_normal_mode && (regs_[CTRL_MEAS] & MODE_MASK) == MODE_NORMAL) {
        diag_.note("BMP280: config written in normal mode, ignored by this part (write it in sleep mode)");
        return;
      }
      if (value & CONFIG_RESERVED) diag_.note("BMP280: config reserved bit 1 written");
      regs_[CONFIG] = value;
      filter_empty_ = true;
      break;
    default: regs_[reg] = value; break;
  }
}

}  // namespace sim
