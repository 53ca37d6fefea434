// ICM-20948 model, following TDK InvenSense DS-000189 rev 1.3 (register map,
// power management, output data rates, sensitivities, auxiliary I2C master),
// with the MPU-6000 register map RM-MPU-6000A rev 4.2 for the auxiliary
// master's service order and EXT_SLV_SENS_DATA placement.
//
// What is modelled: the four register banks through REG_BANK_SEL; WHO_AM_I;
// DEVICE_RESET (all registers to their reset values, the slave channels
// cleared, bank 0); SLEEP (output registers hold their last sample while
// asleep); the configuration registers; accelerometer, gyroscope and
// temperature outputs scaled by FS_SEL and refreshed on the output-rate grid
// 1125 Hz / (1 + divider) counted from power-on, each sample taken from the
// world at its grid time with gyro bias and white noise; the auxiliary
// master's slave channels 0 and 1 serving the AK09916 while USER_CTRL.
// I2C_MST_EN is set and the chip is awake, in channel order, read bytes landing
// from EXT_SLV_SENS_DATA_00 on in channel order, write channels writing DO each
// cycle, a NACK setting I2C_MST_STATUS.SLVn_NACK and leaving the channel's
// EXT_SLV_SENS_DATA bytes unchanged.
//
// The auxiliary master's cycle rate (not settled by the datasheet):
// - default: LP_CONFIG.I2C_MST_CYCLE resets to 1, which hands the rate to
//   I2C_MST_ODR_CONFIG: 1125 Hz / 2^ODR_CONFIG, about 1.1 kHz at its reset
//   value 0 (field measurements show this while gyro and accel run). A 5 ms
//   window of the master holds 5 or 6 cycles.
// - option Faults::aux_master_at_gyro_rate, or I2C_MST_CYCLE cleared: the
//   master runs at the gyroscope output rate, 140.6 Hz with divider 7. A 5 ms
//   window then holds 0 or 1 cycles, and a window with none leaves the
//   EXT_SLV_SENS_DATA registers as the previous transfer left them.
// Master cycles lie on a fixed grid from power-on (n / rate).
//
// Simplifications, each with its reason:
// - The digital low-pass filters (DLPFCFG, FCHOICE=1) are first-order filters
//   with the datasheet's 3 dB bandwidth, stepped on the output-rate grid (the
//   chip's are of higher order and run at the internal rate); FCHOICE=0
//   bypasses them. White noise is added after the filter, at the filtered
//   level. The filters start at the first sample after the chip wakes; after
//   more than 2048 output samples without a read a filter restarts 2048
//   samples back (it has long settled by then), so the output does not depend
//   on when the firmware reads.
// - Start-up times (20 ms accelerometer from sleep, time after DEVICE_RESET)
//   are not modelled: the chip answers at once. The firmware waits longer.
// - Each output register reads the sample current at the moment of the read;
//   the one-byte reads of the firmware can therefore mix two samples (the
//   datasheet's shadow copy makes only a burst consistent).
// - Channels 2 to 4, FIFO, DMP, interrupts, low-power cycling, axis disabling,
//   the bypass mux, self-test and offset registers (bank 1) are not modelled;
//   a write that enables one of them, and any access to a register outside
//   the table, is noted by name in the diagnostics.
// - The aux bus is ideal: a channel's transfer takes no time within the cycle.
//   I2C_MST_CTRL (aux clock, stop between reads) and the per-slave delays are
//   kept but do not change timing; non-zero values are noted.
// - After a long time without bus traffic the master replays at most the last
//   64 cycles: earlier cycles only repeat the same transfers.
#include "icm20948.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "ak09916.h"
#include "diagnostics.h"
#include "hex.h"
#include "noise.h"
#include "world.h"

namespace sim {
namespace {

using namespace icm20948;

int16_t to_counts(double value) {
  const double r = std::floor(value + 0.5);
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

constexpr uint64_t kMaxReplayedCycles = 64;
constexpr uint64_t kMaxFilterSteps = 2048;

}  // namespace

Icm20948::Icm20948(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag, Ak09916 &mag)
    : world_(world), noise_(noise), faults_(faults), diag_(diag), mag_(mag) {
  for (auto &bank : index_) bank.fill(-1);
  for (std::size_t i = 0; i < std::size(kRegisters); ++i) {
    index_[kRegisters[i].bank][kRegisters[i].address] = static_cast<int16_t>(i);
  }
  reset();
}

void Icm20948::reset() {
  for (auto &bank : regs_) bank.fill(0);
  for (const RegisterInfo &r : kRegisters) regs_[r.bank][r.address] = r.reset;
  if (faults_.icm_wrong_id) regs_[0][WHO_AM_I] = kWrongWhoAmI;
  bank_ = 0;
  accel_sample_ = UINT64_MAX;
  gyro_sample_ = UINT64_MAX;
  accel_filter_.primed = false;
  gyro_filter_.primed = false;
}

const RegisterInfo *Icm20948::info(uint8_t bank, uint8_t address) const {
  if (address >= 0x80) return nullptr;
  const int16_t i = index_[bank][address];
  return i < 0 ? nullptr : &kRegisters[static_cast<std::size_t>(i)];
}

bool Icm20948::awake() const {
  const uint8_t pm = regs_[0][PWR_MGMT_1];
  return (pm & PWR_MGMT_1_SLEEP) == 0 && (pm & PWR_MGMT_1_CLKSEL_MASK) != 7;
}

bool Icm20948::master_running() const { return awake() && (regs_[0][USER_CTRL] & USER_CTRL_I2C_MST_EN) != 0; }

double Icm20948::gyro_rate_hz() const {
  if ((regs_[2][GYRO_CONFIG_1] & CONFIG_FCHOICE) == 0) return 9000.0;  // filter bypassed
  return kBaseRateHz / (1.0 + regs_[2][GYRO_SMPLRT_DIV]);
}

double Icm20948::accel_rate_hz() const {
  if ((regs_[2][ACCEL_CONFIG] & CONFIG_FCHOICE) == 0) return 4500.0;  // filter bypassed
  const unsigned div = ((regs_[2][ACCEL_SMPLRT_DIV_1] & 0x0Fu) << 8) | regs_[2][ACCEL_SMPLRT_DIV_2];
  return kBaseRateHz / (1.0 + div);
}

double Icm20948::master_rate_hz() const {
  if (faults_.aux_master_at_gyro_rate || (regs_[0][LP_CONFIG] & LP_CONFIG_I2C_MST_CYCLE) == 0) {
    return gyro_rate_hz();
  }
  return kBaseRateHz / static_cast<double>(1u << (regs_[3][I2C_MST_ODR_CONFIG] & 0x0Fu));
}

void Icm20948::set_time(Nanos t) {
  if (t <= now_) return;
  if (master_running()) run_master_until(t);
  now_ = t;
}

void Icm20948::run_master_until(Nanos t) {
  const double period = 1e9 / master_rate_hz();
  uint64_t first = static_cast<uint64_t>(std::floor(static_cast<double>(now_) / period)) + 1;
  const uint64_t last = static_cast<uint64_t>(std::floor(static_cast<double>(t) / period));
  if (last < first) return;
  if (last - first >= kMaxReplayedCycles) first = last - kMaxReplayedCycles + 1;
  for (uint64_t n = first; n <= last; ++n) {
    master_cycle(static_cast<Nanos>(static_cast<double>(n) * period));
  }
}

void Icm20948::master_cycle(Nanos t) {
  mag_.set_time(t);
  unsigned ext = 0;  // next free EXT_SLV_SENS_DATA register
  for (unsigned slave = 0; slave < 4; ++slave) {
    const uint8_t base = static_cast<uint8_t>(I2C_SLV0_ADDR + 4 * slave);
    const uint8_t addr = regs_[3][base];
    const uint8_t sreg = regs_[3][base + 1];
    const uint8_t ctrl = regs_[3][base + 2];
    const uint8_t dout = regs_[3][base + 3];
    if ((ctrl & SLV_CTRL_EN) == 0) continue;
    if (slave >= 2) {
      diag_.note("ICM-20948: I2C_SLV" + std::to_string(slave) + " enabled (only channels 0 and 1 are modelled)");
      continue;
    }
    const uint8_t len = ctrl & SLV_CTRL_LENG_MASK;
    if (len == 0) continue;
    const uint8_t bit = static_cast<uint8_t>(1u << slave);
    if (addr & SLV_ADDR_RNW) {
      std::array<uint8_t, 16> bytes{};
      if (aux_read(addr & 0x7Fu, sreg, bytes.data(), len)) {
        for (unsigned i = 0; i < len && ext + i < kExtSensDataCount; ++i) {
          regs_[0][EXT_SLV_SENS_DATA_00 + ext + i] = bytes[i];
        }
      } else {
        regs_[0][I2C_MST_STATUS] |= bit;
      }
      ext += len;
    } else {
      if (len > 1)
        diag_.note("ICM-20948: I2C_SLV" + std::to_string(slave) + " write with LENG > 1 (one DO byte written)");
      if (!aux_write(addr & 0x7Fu, sreg, dout)) regs_[0][I2C_MST_STATUS] |= bit;
    }
  }
  ++master_cycles_;
}

bool Icm20948::aux_read(uint8_t addr7, uint8_t reg, uint8_t *out, uint8_t len) {
  if (faults_.mag_absent || addr7 != mag_.address()) return false;
  mag_.on_start(false);
  mag_.on_write(reg);
  mag_.on_start(true);
  for (uint8_t i = 0; i < len; ++i) out[i] = mag_.on_read(i + 1u < len);
  mag_.on_stop();
  return true;
}

bool Icm20948::aux_write(uint8_t addr7, uint8_t reg, uint8_t value) {
  if (faults_.mag_absent || addr7 != mag_.address()) return false;
  mag_.on_start(false);
  mag_.on_write(reg);
  mag_.on_write(value);
  mag_.on_stop();
  return true;
}

// Steps the filter to sample n. A filter that is empty, or was last stepped
// more than kMaxFilterSteps samples ago, starts from the signal at the later
// of the first sample after waking and n - kMaxFilterSteps, so that its output
// does not depend on when the firmware reads.
template <typename Signal>
std::array<double, 3> Icm20948::filter(LowPass &f, uint64_t n, uint64_t first, double period_ns, double bandwidth_hz,
                                       Signal signal) {
  if (bandwidth_hz <= 0.0) {
    f.primed = false;
    return signal(n);
  }
  if (!f.primed || f.period_ns != period_ns || n < f.sample || n - f.sample > kMaxFilterSteps) {
    uint64_t start = std::max(first, n > kMaxFilterSteps ? n - kMaxFilterSteps : 0);
    if (start > n) start = n;
    f.y = signal(start);
    f.sample = start;
    f.period_ns = period_ns;
    f.primed = true;
  }
  const double alpha = 1.0 - std::exp(-2.0 * std::numbers::pi * bandwidth_hz * period_ns * 1e-9);
  for (uint64_t k = f.sample + 1; k <= n; ++k) {
    const std::array<double, 3> x = signal(k);
    for (unsigned axis = 0; axis < 3; ++axis) f.y[axis] += alpha * (x[axis] - f.y[axis]);
  }
  f.sample = n;
  return f.y;
}

void Icm20948::refresh_accel() {
  if (!awake()) return;
  const double period_ns = 1e9 / accel_rate_hz();
  const uint64_t n = static_cast<uint64_t>(std::floor(static_cast<double>(now_) / period_ns));
  if (n == accel_sample_) return;
  accel_sample_ = n;
  const uint8_t config = regs_[2][ACCEL_CONFIG];
  const double bandwidth = (config & CONFIG_FCHOICE) ? kAccelBandwidthHz[(config >> 3) & 7u] : 0.0;
  const uint64_t first = static_cast<uint64_t>(std::ceil(static_cast<double>(awake_since_) / period_ns));
  const std::array<double, 3> g = filter(accel_filter_, n, first, period_ns, bandwidth, [&](uint64_t k) {
    const Vec3 f = world_.at(static_cast<Nanos>(static_cast<double>(k) * period_ns)).specific_force_g;
    return std::array<double, 3>{f.x, f.y, f.z};
  });
  const Nanos ts = static_cast<Nanos>(static_cast<double>(n) * period_ns);
  const double lsb = kAccelLsbPerG[(config >> CONFIG_FS_SHIFT) & 3u];
  const double sigma = world_.settings().accel_noise_g;
  const uint64_t streams[3] = {kNoiseAccelX, kNoiseAccelY, kNoiseAccelZ};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const double value = g[axis] + sigma * noise_.gaussian(streams[axis], ts);
    const uint16_t v = static_cast<uint16_t>(to_counts(value * lsb));
    regs_[0][ACCEL_XOUT_H + 2 * axis] = static_cast<uint8_t>(v >> 8);
    regs_[0][ACCEL_XOUT_H + 2 * axis + 1] = static_cast<uint8_t>(v & 0xFFu);
  }
}

void Icm20948::refresh_gyro() {
  if (!awake()) return;
  const double period_ns = 1e9 / gyro_rate_hz();
  const uint64_t n = static_cast<uint64_t>(std::floor(static_cast<double>(now_) / period_ns));
  if (n == gyro_sample_) return;
  gyro_sample_ = n;
  const uint8_t config = regs_[2][GYRO_CONFIG_1];
  const double bandwidth = (config & CONFIG_FCHOICE) ? kGyroBandwidthHz[(config >> 3) & 7u] : 0.0;
  const uint64_t first = static_cast<uint64_t>(std::ceil(static_cast<double>(awake_since_) / period_ns));
  const std::array<double, 3> w = filter(gyro_filter_, n, first, period_ns, bandwidth, [&](uint64_t k) {
    const Physics p = world_.at(static_cast<Nanos>(static_cast<double>(k) * period_ns));
    const Vec3 bias = world_.gyro_bias_dps(p.temperature_c);
    return std::array<double, 3>{p.rate_dps.x + bias.x, p.rate_dps.y + bias.y, p.rate_dps.z + bias.z};
  });
  const Nanos ts = static_cast<Nanos>(static_cast<double>(n) * period_ns);
  const double lsb = kGyroLsbPerDps[(config >> CONFIG_FS_SHIFT) & 3u];
  const double sigma = world_.settings().gyro_noise_dps;
  const uint64_t streams[3] = {kNoiseGyroX, kNoiseGyroY, kNoiseGyroZ};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const double value = w[axis] + sigma * noise_.gaussian(streams[axis], ts);
    const uint16_t v = static_cast<uint16_t>(to_counts(value * lsb));
    regs_[0][GYRO_XOUT_H + 2 * axis] = static_cast<uint8_t>(v >> 8);
    regs_[0][GYRO_XOUT_H + 2 * axis + 1] = static_cast<uint8_t>(v & 0xFFu);
  }
  const double celsius = world_.at(ts).temperature_c + 0.05 * noise_.gaussian(kNoiseIcmTemp, ts);
  const uint16_t temp = static_cast<uint16_t>(to_counts((celsius - 21.0) * kTempLsbPerC));
  regs_[0][TEMP_OUT_H] = static_cast<uint8_t>(temp >> 8);
  regs_[0][TEMP_OUT_L] = static_cast<uint8_t>(temp & 0xFFu);
}

uint8_t Icm20948::read_register(uint8_t address) {
  if (address == REG_BANK_SEL) return regs_[0][REG_BANK_SEL];
  const RegisterInfo *r = info(bank_, address);
  if (r == nullptr) {
    diag_.note("ICM-20948: read of unmodelled register bank " + std::to_string(bank_) + " " + hex(address, 2));
    return 0;
  }
  if (r->access == Access::WriteOnly) return 0;
  if (bank_ == 0) {
    if (address >= ACCEL_XOUT_H && address < GYRO_XOUT_H) refresh_accel();
    if (address >= GYRO_XOUT_H && address <= TEMP_OUT_L) refresh_gyro();
    if (address == I2C_MST_STATUS) {
      const uint8_t v = regs_[0][I2C_MST_STATUS];
      regs_[0][I2C_MST_STATUS] = 0;
      return v;
    }
  }
  return regs_[bank_][address];
}

void Icm20948::write_register(uint8_t address, uint8_t value) {
  if (address == REG_BANK_SEL) {
    if (value & ~0x30u) diag_.note("ICM-20948: REG_BANK_SEL reserved bits written (" + hex(value, 2) + ")");
    for (auto &bank : regs_) bank[REG_BANK_SEL] = value & 0x30u;
    bank_ = static_cast<uint8_t>((value >> 4) & 3u);
    return;
  }
  const RegisterInfo *r = info(bank_, address);
  if (r == nullptr) {
    diag_.note("ICM-20948: write of unmodelled register bank " + std::to_string(bank_) + " " + hex(address, 2));
    return;
  }
  if (r->access == Access::ReadOnly) {
    diag_.note(std::string("ICM-20948: write to read-only ") + r->name + " ignored");
    return;
  }
  const bool was_awake = awake();
  regs_[bank_][address] = value;
  write_effects(bank_, address, value);
  if (was_awake != awake()) {
    // Sleep empties the low-pass filters; waking starts them afresh.
    awake_since_ = now_;
    accel_filter_.primed = false;
    gyro_filter_.primed = false;
  }
}

// Side effects of a register write, one case per register.
void Icm20948::write_effects(uint8_t bank, uint8_t address, uint8_t value) {
  auto note_bits = [this](uint8_t v, uint8_t mask, const char *what) {
    if (v & mask) diag_.note(std::string("ICM-20948: ") + what + " not modelled");
  };
  switch (bank) {
    case 0:
      switch (address) {
        case USER_CTRL:
          note_bits(value, USER_CTRL_DMP_EN, "USER_CTRL.DMP_EN");
          note_bits(value, USER_CTRL_FIFO_EN, "USER_CTRL.FIFO_EN");
          note_bits(value, USER_CTRL_I2C_IF_DIS, "USER_CTRL.I2C_IF_DIS");
          note_bits(value, USER_CTRL_DMP_RST, "USER_CTRL.DMP_RST");
          note_bits(value, USER_CTRL_SRAM_RST, "USER_CTRL.SRAM_RST");
          note_bits(value, USER_CTRL_I2C_MST_RST, "USER_CTRL.I2C_MST_RST");
          regs_[0][USER_CTRL] =
              value &
              static_cast<uint8_t>(~(USER_CTRL_DMP_RST | USER_CTRL_SRAM_RST | USER_CTRL_I2C_MST_RST));  // self-clearing
          break;
        case LP_CONFIG:
          note_bits(value, LP_CONFIG_ACCEL_CYCLE, "LP_CONFIG.ACCEL_CYCLE");
          note_bits(value, LP_CONFIG_GYRO_CYCLE, "LP_CONFIG.GYRO_CYCLE");
          break;
        case PWR_MGMT_1:
          if (value & PWR_MGMT_1_DEVICE_RESET) {
            reset();
            break;
          }
          note_bits(value, PWR_MGMT_1_LP_EN, "PWR_MGMT_1.LP_EN");
          note_bits(value, PWR_MGMT_1_TEMP_DIS, "PWR_MGMT_1.TEMP_DIS");
          if ((value & PWR_MGMT_1_CLKSEL_MASK) == 7)
            diag_.note("ICM-20948: PWR_MGMT_1.CLKSEL=7 (clock stopped): chip halted");
          break;
        case PWR_MGMT_2: note_bits(value, 0x3F, "PWR_MGMT_2 axis disable"); break;
        default: break;
      }
      break;
    case 2:
      switch (address) {
        case GYRO_CONFIG_1:
          if ((value & CONFIG_FCHOICE) == 0)
            diag_.note("ICM-20948: GYRO_CONFIG_1.GYRO_FCHOICE=0 (filter bypass; rate taken as 9 kHz)");
          note_bits(value, 0xC0, "GYRO_CONFIG_1 reserved bits");
          break;
        case ACCEL_CONFIG:
          if ((value & CONFIG_FCHOICE) == 0)
            diag_.note("ICM-20948: ACCEL_CONFIG.ACCEL_FCHOICE=0 (filter bypass; rate taken as 4.5 kHz)");
          note_bits(value, 0xC0, "ACCEL_CONFIG reserved bits");
          break;
        case GYRO_CONFIG_2: note_bits(value, 0xFF, "GYRO_CONFIG_2 (self-test, averaging)"); break;
        case ACCEL_CONFIG_2: note_bits(value, 0xFF, "ACCEL_CONFIG_2 (self-test, decimation)"); break;
        default: break;
      }
      break;
    case 3:
      if (address == I2C_MST_CTRL) note_bits(value, 0xFF, "I2C_MST_CTRL (aux clock and stop timing)");
      if (address == I2C_MST_DELAY_CTRL) note_bits(value, 0xFF, "I2C_MST_DELAY_CTRL (per-slave delays)");
      if (address == I2C_SLV4_CTRL) note_bits(value, SLV_CTRL_EN, "I2C_SLV4 channel");
      if (address >= I2C_SLV0_ADDR && address < I2C_SLV4_ADDR && (address - I2C_SLV0_ADDR) % 4 == 2) {
        const std::string slv = "I2C_SLV" + std::to_string((address - I2C_SLV0_ADDR) / 4) + "_CTRL.";
        note_bits(value, SLV_CTRL_BYTE_SW, (slv + "BYTE_SW").c_str());
        note_bits(value, SLV_CTRL_REG_DIS, (slv + "REG_DIS").c_str());
        note_bits(value, SLV_CTRL_GRP, (slv + "GRP").c_str());
        const unsigned slave = static_cast<unsigned>(address - I2C_SLV0_ADDR) / 4;
        if (slave >= 2 && (value & SLV_CTRL_EN)) {
          diag_.note("ICM-20948: I2C_SLV" + std::to_string(slave) + " enabled (only channels 0 and 1 are modelled)");
        }
      }
      break;
    default: break;
  }
}

}  // namespace sim
