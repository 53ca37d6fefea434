// ICM-20948 model, following TDK InvenSense DS-000189 rev 1.3: register map
// and descriptions (sections 7-14), power management (8.4), output data
// rates and sensitivities (3.1-3.2), sensor data registers (4.15), FIFO
// (4.16, 8.60-8.65), interrupts (4.18, 8.6-8.14), the auxiliary I2C master
// (4.19-4.21, 14.1-14.23) and its bypass (4.20, INT_PIN_CFG); with the MPU-6000
// register map RM-MPU-6000A rev 4.2 for the auxiliary master's service order
// and EXT_SLV_SENS_DATA placement, which that text leaves out.
//
// What is modelled:
// - The four register banks through REG_BANK_SEL; WHO_AM_I; DEVICE_RESET
//   (all registers to their reset values, the slave channels cleared, bank 0,
//   the FIFO emptied); SLEEP (output registers hold their last sample).
// - Start-up: the serial interface does not acknowledge its address until
//   the part's start-up from power-up has passed (PartTiming: 11 ms typical,
//   100 ms on the worst part), nor for kResetStartupTime after DEVICE_RESET
//   (a read before then gets no acknowledge, a write is lost).
// - Accelerometer, gyroscope and temperature outputs scaled by FS_SEL and
//   refreshed on the output-rate grid 1125 Hz / (1 + divider) counted from
//   power-on, each sample taken from the world at its grid time with gyro bias
//   and white noise.
// - The serial interface's shadow registers: the chip copies the sensor data
//   registers (ACCEL_XOUT_H..EXT_SLV_SENS_DATA_23) for the host while the
//   interface is idle, so one burst (one transaction) reads one sampling
//   instant. The copy is taken at the transaction's first sensor-data byte;
//   single-byte reads in separate transactions each see the sample current
//   at their own read and can straddle an update.
// - INT_STATUS..INT_STATUS_3, cleared on read: RAW_DATA_0_RDY_INT (set by
//   every accelerometer or gyroscope sample since the last read while awake),
//   I2C_MST_INT (SLV4 done with I2C_SLV4_INT_EN), FIFO_OVERFLOW_INT (bit 0).
//   Model choice: the status bits are set whether or not INT_ENABLE.. enable
//   them (the datasheet ties the enables to the INT1 pin). INT_ENABLE..
//   INT_ENABLE_3 and the pin bits of INT_PIN_CFG are kept: INT1 is not wired
//   on this board. INT_PIN_CFG.INT_ANYRD_2CLEAR: any read clears the status.
// - INT_PIN_CFG.BYPASS_EN with USER_CTRL.I2C_MST_EN off joins the auxiliary
//   bus to the host bus: the board (board.cpp) then lets the AK09916 answer at
//   0x0C directly, with its own rules.
// - The FIFO for accelerometer, gyroscope axes and temperature
//   (USER_CTRL.FIFO_EN, FIFO_EN_2, FIFO_RST held or pulsed, FIFO_MODE stream
//   or snapshot, FIFO_COUNTH/L with the count latched by the FIFO_COUNTH read,
//   FIFO_R_W, which a burst keeps reading). A record per sample in register
//   order (accelerometer, gyroscope X/Y/Z, temperature) is stored on the
//   gyroscope's output grid when a gyroscope axis or the temperature is
//   enabled, else on the accelerometer's; a sensor with a slower grid repeats
//   its latest sample. Overflow: stream mode drops the oldest bytes, snapshot
//   mode the new record; either sets FIFO_OVERFLOW_INT. An empty FIFO reads
//   its last byte again (model choice).
// - The auxiliary master while USER_CTRL.I2C_MST_EN is set and the chip is
//   awake: slave channels 0 to 3 each cycle in channel order, read bytes
//   landing from EXT_SLV_SENS_DATA_00 on in channel order, write channels
//   writing DO each cycle, a NACK setting I2C_MST_STATUS.SLVn_NACK and leaving
//   the channel's EXT_SLV_SENS_DATA bytes unchanged; REG_DIS (no register
//   byte); per-slave delays (I2C_MST_DELAY_CTRL, I2C_SLV4_DLY: a delayed
//   slave is served on every (1 + I2C_SLV4_DLY)-th cycle of the grid).
//   SLV4 single transfers: served after channels 0-3 in the next cycle; the
//   result (I2C_SLV4_DI for a read) and I2C_MST_STATUS.I2C_SLV4_DONE (b6), with
//   I2C_SLV4_NACK (b4) on a NACK, appear when the transfer on the aux bus has
//   ended (its bits at the aux clock), and I2C_SLV4_EN clears then.
//   I2C_MST_STATUS is cleared when read. USER_CTRL.I2C_MST_RST abandons a
//   transfer in flight. I2C_MST_CTRL: I2C_MST_CLK sets the transfer's time
//   (kAuxClockHz at 7); I2C_MST_P_NSR (stop or restart between slave reads)
//   is kept: each channel sends its own register address and the AK09916
//   answers after either alike, so nothing a driver reads changes.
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
// Start-up time: the A.C. electrical characteristics (section 3.4, table 5)
// give the start-up time for register read/write from power-up as 11 ms
// typical, 100 ms maximum (parts::kIcmStartupTypical, kIcmStartupMax), and no
// figure after DEVICE_RESET. From power-up the model takes the run's part
// (typical or worst); the microcontroller starts its reset temporization
// after power-up (PartTiming), so the chip answers from 8.5 ms (typical) or
// 99 ms (worst) of simulated time. After DEVICE_RESET it takes
// kResetStartupTime = 2 ms, a model choice that this firmware's 10 ms wait
// covers.
//
// Simplifications, each with its reason:
// - The digital low-pass filters (DLPFCFG, FCHOICE=1) are first-order filters
//   with the datasheet's 3 dB bandwidth, stepped on the output-rate grid (the
//   chip's are of higher order and run at the internal rate); FCHOICE=0
//   bypasses them. White noise is added after the filter, at the filtered
//   level. The filters start at the first sample after the chip wakes; after
//   more than 2048 output samples without a read a filter restarts 2048
//   samples back (it has long settled by then), so the output does not depend
//   on when the firmware reads. The FIFO runs its own copy of the filters.
// - The accelerometer's start-up from sleep (3.2, table 2: 20 ms,
//   parts::kIcmAccelStartupFromSleep): its samples before then read 0 (model
//   choice: the datasheet does not say what the registers hold meanwhile).
//   The gyroscope's samples are valid at once (no figure taken).
// - The aux bus is ideal within a cycle: channels 0-3 take no time, SLV4 takes
//   its bits at the aux clock.
// - Not modelled, noted by name when written: DMP, I2C_IF_DIS, SRAM and DMP
//   resets, low-power cycling (LP_CONFIG.ACCEL_CYCLE/GYRO_CYCLE, LP_EN),
//   TEMP_DIS, axis disabling (PWR_MGMT_2), self-test and decimation
//   (GYRO_CONFIG_2, ACCEL_CONFIG_2), FSYNC (INT_PIN_CFG), wake-on-motion and
//   PLL ready (INT_ENABLE), the FIFO watermark (INT_ENABLE_3), I2C_MST_CTRL.MULT_MST_EN,
//   I2C_MST_DELAY_CTRL.DELAY_ES_SHADOW, I2C_MST_CLK other than 7 (taken at kAuxClockHz), BYTE_SW and GRP of the slave
//   channels, EXT_SLV_SENS_DATA in the FIFO (FIFO_EN_1), FIFO_CFG, writes to FIFO_R_W, the offset registers (bank 1);
//   any access to a register outside the table is noted too. PLL_RDY_INT and INT_STATUS_3 read 0.
// - After a long time without bus traffic the master replays at most the last
//   64 cycles: earlier cycles only repeat the same transfers. The FIFO stores
//   at most the records that fit, the earlier ones would have been dropped.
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
constexpr uint8_t kFirstDataReg = ACCEL_XOUT_H;
constexpr uint8_t kLastDataReg = EXT_SLV_SENS_DATA_00 + kExtSensDataCount - 1;
// Aux bus bits of one SLV4 transfer: START, address, register, (repeated
// START, address,) data, STOP; each byte with its acknowledge.
constexpr unsigned kSlv4WriteBits = 1 + 9 + 9 + 9 + 1;
constexpr unsigned kSlv4ReadBits = 1 + 9 + 9 + 1 + 9 + 9 + 1;

}  // namespace

Icm20948::Icm20948(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag, Ak09916 &mag)
    : world_(world),
      noise_(noise),
      faults_(faults),
      diag_(diag),
      mag_(mag),
      ready_at_(PartTiming::of(faults.worst_parts).icm_ready_at()) {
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
  int_status_ = 0;
  fifo_overflow_ = false;
  data_ready_from_ = now_;
  slv4_busy_ = false;
  fifo_.clear();
  fifo_on_ = false;
  fifo_count_latched_ = false;
  fifo_last_byte_ = 0;
}

const RegisterInfo *Icm20948::info(uint8_t bank, uint8_t address) const {
  if (address >= 0x80) return nullptr;
  const int16_t i = index_[bank][address];
  return i < 0 ? nullptr : &kRegisters[static_cast<std::size_t>(i)];
}

bool Icm20948::on_start(bool read) {
  if (now_ < ready_at_) return false;  // still starting up: no acknowledge
  return RegisterPort::on_start(read);
}

void Icm20948::begin_transaction(bool /*read*/) { latched_ = false; }

uint8_t Icm20948::next_register(uint8_t reg) const {
  if (bank_ == 0 && reg == FIFO_R_W) return reg;  // a burst keeps reading the FIFO
  return static_cast<uint8_t>((reg + 1u) & 0x7Fu);
}

bool Icm20948::awake() const {
  const uint8_t pm = regs_[0][PWR_MGMT_1];
  return (pm & PWR_MGMT_1_SLEEP) == 0 && (pm & PWR_MGMT_1_CLKSEL_MASK) != 7;
}

bool Icm20948::master_running() const { return awake() && (regs_[0][USER_CTRL] & USER_CTRL_I2C_MST_EN) != 0; }

bool Icm20948::bypass_enabled() const {
  return (regs_[0][INT_PIN_CFG] & INT_PIN_CFG_BYPASS_EN) != 0 && (regs_[0][USER_CTRL] & USER_CTRL_I2C_MST_EN) == 0;
}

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
  if (fifo_on_) fifo_fill_until(t);
  now_ = t;
  settle_slv4();
}

void Icm20948::run_master_until(Nanos t) {
  const double period = 1e9 / master_rate_hz();
  uint64_t first = static_cast<uint64_t>(std::floor(static_cast<double>(now_) / period)) + 1;
  const uint64_t last = static_cast<uint64_t>(std::floor(static_cast<double>(t) / period));
  if (last < first) return;
  if (last - first >= kMaxReplayedCycles) first = last - kMaxReplayedCycles + 1;
  for (uint64_t n = first; n <= last; ++n) {
    master_cycle(n, static_cast<Nanos>(static_cast<double>(n) * period));
  }
}

// One cycle n of the master's grid at time t: channels 0 to 3, then SLV4.
void Icm20948::master_cycle(uint64_t n, Nanos t) {
  mag_.set_time(t);
  const uint8_t delay_ctrl = regs_[3][I2C_MST_DELAY_CTRL];
  const uint64_t every = 1u + (regs_[3][I2C_SLV4_CTRL] & SLV4_CTRL_DLY_MASK);
  auto served = [&](unsigned slave) { return (delay_ctrl & (1u << slave)) == 0 || n % every == 0; };
  unsigned ext = 0;  // next free EXT_SLV_SENS_DATA register
  for (unsigned slave = 0; slave < 4; ++slave) {
    const uint8_t base = static_cast<uint8_t>(I2C_SLV0_ADDR + 4 * slave);
    const uint8_t addr = regs_[3][base];
    const uint8_t sreg = regs_[3][base + 1];
    const uint8_t ctrl = regs_[3][base + 2];
    const uint8_t dout = regs_[3][base + 3];
    if ((ctrl & SLV_CTRL_EN) == 0) continue;
    const uint8_t len = ctrl & SLV_CTRL_LENG_MASK;
    if (len == 0) continue;
    const bool send_reg = (ctrl & SLV_CTRL_REG_DIS) == 0;
    const uint8_t bit = static_cast<uint8_t>(1u << slave);
    if (addr & SLV_ADDR_RNW) {
      // A delayed slave keeps its place in EXT_SLV_SENS_DATA on the cycles it sits out.
      if (served(slave)) {
        ++transfers_[slave];
        std::array<uint8_t, 16> bytes{};
        if (aux_read(addr & 0x7Fu, send_reg, sreg, bytes.data(), len)) {
          for (unsigned i = 0; i < len && ext + i < kExtSensDataCount; ++i) {
            regs_[0][EXT_SLV_SENS_DATA_00 + ext + i] = bytes[i];
          }
        } else {
          regs_[0][I2C_MST_STATUS] |= bit;
        }
      }
      ext += len;
    } else if (served(slave)) {
      ++transfers_[slave];
      if (len > 1)
        diag_.note("ICM-20948: I2C_SLV" + std::to_string(slave) + " write with LENG > 1 (one DO byte written)");
      if (!aux_write(addr & 0x7Fu, send_reg, sreg, dout)) regs_[0][I2C_MST_STATUS] |= bit;
    }
  }
  if ((regs_[3][I2C_SLV4_CTRL] & SLV_CTRL_EN) != 0 && !slv4_busy_ && ((delay_ctrl & 0x10u) == 0 || n % every == 0)) {
    slv4_transfer(t);
  }
  ++master_cycles_;
}

// SLV4's single transfer, begun at t; its result lands when its bits have
// passed on the aux bus.
void Icm20948::slv4_transfer(Nanos t) {
  ++transfers_[4];
  const uint8_t addr = regs_[3][I2C_SLV4_ADDR];
  const uint8_t reg = regs_[3][I2C_SLV4_REG];
  const bool send_reg = (regs_[3][I2C_SLV4_CTRL] & SLV4_CTRL_REG_DIS) == 0;
  const bool read = (addr & SLV_ADDR_RNW) != 0;
  bool ack = false;
  if (read) {
    ack = aux_read(addr & 0x7Fu, send_reg, reg, &slv4_di_, 1);
  } else {
    ack = aux_write(addr & 0x7Fu, send_reg, reg, regs_[3][I2C_SLV4_DO]);
  }
  unsigned bits = read ? kSlv4ReadBits : kSlv4WriteBits;
  if (!send_reg) bits -= read ? 10 : 9;  // no register byte (and no repeated START)
  if (!ack) bits = 1 + 9 + 1;            // the address is not acknowledged: STOP at once
  slv4_busy_ = true;
  slv4_nack_ = !ack;
  slv4_done_at_ = t + static_cast<Nanos>(std::ceil(bits * 1e9 / kAuxClockHz));
}

void Icm20948::settle_slv4() {
  if (!slv4_busy_ || now_ < slv4_done_at_) return;
  slv4_busy_ = false;
  const bool read = (regs_[3][I2C_SLV4_ADDR] & SLV_ADDR_RNW) != 0;
  if (read && !slv4_nack_) regs_[3][I2C_SLV4_DI] = slv4_di_;
  regs_[0][I2C_MST_STATUS] |=
      static_cast<uint8_t>(I2C_MST_STATUS_SLV4_DONE | (slv4_nack_ ? I2C_MST_STATUS_SLV4_NACK : 0));
  if (regs_[3][I2C_SLV4_CTRL] & SLV4_CTRL_INT_EN) int_status_ |= INT_STATUS_I2C_MST_INT;
  regs_[3][I2C_SLV4_CTRL] &= static_cast<uint8_t>(~SLV_CTRL_EN);
}

bool Icm20948::aux_read(uint8_t addr7, bool send_reg, uint8_t reg, uint8_t *out, uint8_t len) {
  if (faults_.mag_absent || addr7 != mag_.address()) return false;
  if (send_reg) {
    mag_.on_start(false);
    mag_.on_write(reg);
  }
  mag_.on_start(true);
  for (uint8_t i = 0; i < len; ++i) out[i] = mag_.on_read(i + 1u < len);
  mag_.on_stop();
  return true;
}

bool Icm20948::aux_write(uint8_t addr7, bool send_reg, uint8_t reg, uint8_t value) {
  if (faults_.mag_absent || addr7 != mag_.address()) return false;
  mag_.on_start(false);
  if (send_reg) mag_.on_write(reg);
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

// Accelerometer counts of sample n, through filter f.
std::array<int16_t, 3> Icm20948::accel_counts(LowPass &f, uint64_t n) const {
  const double period_ns = accel_period_ns();
  const uint8_t config = regs_[2][ACCEL_CONFIG];
  const double bandwidth = (config & CONFIG_FCHOICE) ? kAccelBandwidthHz[(config >> 3) & 7u] : 0.0;
  const uint64_t first = static_cast<uint64_t>(std::ceil(static_cast<double>(awake_since_) / period_ns));
  const std::array<double, 3> g = filter(f, n, first, period_ns, bandwidth, [&](uint64_t k) {
    const Vec3 sf = world_.at(static_cast<Nanos>(static_cast<double>(k) * period_ns)).specific_force_g;
    return std::array<double, 3>{sf.x, sf.y, sf.z};
  });
  const Nanos ts = static_cast<Nanos>(static_cast<double>(n) * period_ns);
  // No valid sample before the accelerometer's start-up from sleep has passed.
  if (ts < awake_since_ + parts::kIcmAccelStartupFromSleep) return {};
  const double lsb = kAccelLsbPerG[(config >> CONFIG_FS_SHIFT) & 3u];
  const double sigma = world_.settings().accel_noise_g;
  const uint64_t streams[3] = {kNoiseAccelX, kNoiseAccelY, kNoiseAccelZ};
  std::array<int16_t, 3> out{};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const double value = g[axis] + sigma * noise_.gaussian(streams[axis], ts);
    out[axis] = to_counts(value * lsb);
  }
  return out;
}

// Gyroscope counts of sample n, through filter f.
std::array<int16_t, 3> Icm20948::gyro_counts(LowPass &f, uint64_t n) const {
  const double period_ns = gyro_period_ns();
  const uint8_t config = regs_[2][GYRO_CONFIG_1];
  const double bandwidth = (config & CONFIG_FCHOICE) ? kGyroBandwidthHz[(config >> 3) & 7u] : 0.0;
  const uint64_t first = static_cast<uint64_t>(std::ceil(static_cast<double>(awake_since_) / period_ns));
  const std::array<double, 3> w = filter(f, n, first, period_ns, bandwidth, [&](uint64_t k) {
    const Physics p = world_.at(static_cast<Nanos>(static_cast<double>(k) * period_ns));
    const Vec3 bias = world_.gyro_bias_dps(p.temperature_c);
    return std::array<double, 3>{p.rate_dps.x + bias.x, p.rate_dps.y + bias.y, p.rate_dps.z + bias.z};
  });
  const Nanos ts = static_cast<Nanos>(static_cast<double>(n) * period_ns);
  const double lsb = kGyroLsbPerDps[(config >> CONFIG_FS_SHIFT) & 3u];
  const double sigma = world_.settings().gyro_noise_dps;
  const uint64_t streams[3] = {kNoiseGyroX, kNoiseGyroY, kNoiseGyroZ};
  std::array<int16_t, 3> out{};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const double value = w[axis] + sigma * noise_.gaussian(streams[axis], ts);
    out[axis] = to_counts(value * lsb);
  }
  return out;
}

// Temperature counts, sampled with gyroscope sample n.
int16_t Icm20948::temp_counts(uint64_t gyro_sample) const {
  const Nanos ts = static_cast<Nanos>(static_cast<double>(gyro_sample) * gyro_period_ns());
  const double celsius = world_.at(ts).temperature_c + 0.05 * noise_.gaussian(kNoiseIcmTemp, ts);
  return to_counts((celsius - 21.0) * kTempLsbPerC);
}

// The output registers hold the sample current at time at.
void Icm20948::refresh_accel(Nanos at) {
  if (!awake()) return;
  const uint64_t n = static_cast<uint64_t>(std::floor(static_cast<double>(at) / accel_period_ns()));
  if (n == accel_sample_) return;
  accel_sample_ = n;
  const std::array<int16_t, 3> c = accel_counts(accel_filter_, n);
  for (unsigned axis = 0; axis < 3; ++axis) {
    const uint16_t v = static_cast<uint16_t>(c[axis]);
    regs_[0][ACCEL_XOUT_H + 2 * axis] = static_cast<uint8_t>(v >> 8);
    regs_[0][ACCEL_XOUT_H + 2 * axis + 1] = static_cast<uint8_t>(v & 0xFFu);
  }
}

void Icm20948::refresh_gyro(Nanos at) {
  if (!awake()) return;
  const uint64_t n = static_cast<uint64_t>(std::floor(static_cast<double>(at) / gyro_period_ns()));
  if (n == gyro_sample_) return;
  gyro_sample_ = n;
  const std::array<int16_t, 3> c = gyro_counts(gyro_filter_, n);
  for (unsigned axis = 0; axis < 3; ++axis) {
    const uint16_t v = static_cast<uint16_t>(c[axis]);
    regs_[0][GYRO_XOUT_H + 2 * axis] = static_cast<uint8_t>(v >> 8);
    regs_[0][GYRO_XOUT_H + 2 * axis + 1] = static_cast<uint8_t>(v & 0xFFu);
  }
  const uint16_t temp = static_cast<uint16_t>(temp_counts(n));
  regs_[0][TEMP_OUT_H] = static_cast<uint8_t>(temp >> 8);
  regs_[0][TEMP_OUT_L] = static_cast<uint8_t>(temp & 0xFFu);
}

// A sensor-data register through the shadow copy: the transaction's first
// data byte takes the copy; every sensor read in the same transaction shows
// the same instant.
uint8_t Icm20948::read_data_register(uint8_t reg) {
  if (!latched_) {
    latched_ = true;
    latch_time_ = now_;
    accel_latched_ = gyro_latched_ = false;
    std::copy_n(&regs_[0][EXT_SLV_SENS_DATA_00], kExtSensDataCount, ext_shadow_.begin());
  }
  if (reg < GYRO_XOUT_H) {
    if (!accel_latched_) refresh_accel(latch_time_);
    accel_latched_ = true;
    return regs_[0][reg];
  }
  if (reg <= TEMP_OUT_L) {
    if (!gyro_latched_) refresh_gyro(latch_time_);
    gyro_latched_ = true;
    return regs_[0][reg];
  }
  return ext_shadow_[reg - EXT_SLV_SENS_DATA_00];
}

// Whether a sample of the grid with this period lies in (from, now] and not
// before the chip woke.
bool Icm20948::sample_since(double period_ns, Nanos from) const {
  const double last = std::floor(static_cast<double>(now_) / period_ns);
  const double lowest = std::max(std::floor(static_cast<double>(from) / period_ns) + 1.0,
                                 std::ceil(static_cast<double>(awake_since_) / period_ns));
  return last >= lowest;
}

// The interrupt status registers, cleared when read.
uint8_t Icm20948::read_status(uint8_t reg) {
  uint8_t v = 0;
  switch (reg) {
    case INT_STATUS:
      v = int_status_;
      int_status_ = 0;
      break;
    case INT_STATUS_1:
      if (awake() &&
          (sample_since(accel_period_ns(), data_ready_from_) || sample_since(gyro_period_ns(), data_ready_from_)))
        v = INT_STATUS_1_RAW_DATA_0_RDY;
      data_ready_from_ = now_;
      break;
    case INT_STATUS_2:
      v = fifo_overflow_ ? INT_STATUS_2_FIFO_OVERFLOW : 0;
      fifo_overflow_ = false;
      break;
    default: break;  // INT_STATUS_3: the watermark is not modelled
  }
  return v;
}

bool Icm20948::fifo_active() const {
  return awake() && (regs_[0][USER_CTRL] & USER_CTRL_FIFO_EN) != 0 && (regs_[0][FIFO_EN_2] & 0x1Fu) != 0 &&
         (regs_[0][FIFO_RST] & FIFO_RST_MASK) == 0;
}

unsigned Icm20948::fifo_packet_size() const {
  const uint8_t en = regs_[0][FIFO_EN_2];
  unsigned n = 0;
  if (en & FIFO_EN_2_ACCEL) n += 6;
  for (const uint8_t bit : {FIFO_EN_2_GYRO_X, FIFO_EN_2_GYRO_Y, FIFO_EN_2_GYRO_Z, FIFO_EN_2_TEMP}) {
    if (en & bit) n += 2;
  }
  return n;
}

// Called after every write that can change what the FIFO stores: the FIFO
// stores from the next sample of the grid in force.
void Icm20948::fifo_restart() {
  fifo_on_ = fifo_active();
  if (!fifo_on_) return;
  const bool gyro_grid =
      (regs_[0][FIFO_EN_2] & (FIFO_EN_2_GYRO_X | FIFO_EN_2_GYRO_Y | FIFO_EN_2_GYRO_Z | FIFO_EN_2_TEMP)) != 0;
  fifo_period_ns_ = gyro_grid ? gyro_period_ns() : accel_period_ns();
  fifo_next_ = static_cast<uint64_t>(std::floor(static_cast<double>(now_) / fifo_period_ns_)) + 1;
}

void Icm20948::fifo_fill_until(Nanos t) {
  const uint64_t last = static_cast<uint64_t>(std::floor(static_cast<double>(t) / fifo_period_ns_));
  if (last < fifo_next_) return;
  // Only the records that fit can still be in the FIFO.
  const uint64_t fit = kFifoSize / fifo_packet_size() + 1;
  if (last - fifo_next_ + 1 > fit) {
    fifo_overflow_ = true;
    if (regs_[0][FIFO_MODE] & FIFO_MODE_SNAPSHOT) {
      while (fifo_next_ <= last && fifo_.size() + fifo_packet_size() <= kFifoSize) fifo_push(fifo_next_++);
      fifo_next_ = last + 1;
      return;
    }
    fifo_next_ = last - fit + 1;
  }
  for (; fifo_next_ <= last; ++fifo_next_) fifo_push(fifo_next_);
}

// Stores the record of grid sample k.
void Icm20948::fifo_push(uint64_t k) {
  const unsigned size = fifo_packet_size();
  if (fifo_.size() + size > kFifoSize) {
    fifo_overflow_ = true;
    if (regs_[0][FIFO_MODE] & FIFO_MODE_SNAPSHOT) return;
    while (fifo_.size() + size > kFifoSize) fifo_.pop_front();
  }
  const uint8_t en = regs_[0][FIFO_EN_2];
  const double t = static_cast<double>(k) * fifo_period_ns_;
  // The grid's own sensor is sample k; the other its latest sample at t.
  auto sample_at = [&](double period_ns) {
    if (period_ns == fifo_period_ns_) return k;
    return static_cast<uint64_t>(std::floor(t / period_ns + 1e-9));
  };
  auto push16 = [this](int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    fifo_.push_back(static_cast<uint8_t>(u >> 8));
    fifo_.push_back(static_cast<uint8_t>(u & 0xFFu));
  };
  if (en & FIFO_EN_2_ACCEL) {
    for (const int16_t v : accel_counts(fifo_accel_filter_, sample_at(accel_period_ns()))) push16(v);
  }
  if (en & (FIFO_EN_2_GYRO_X | FIFO_EN_2_GYRO_Y | FIFO_EN_2_GYRO_Z | FIFO_EN_2_TEMP)) {
    const uint64_t n = sample_at(gyro_period_ns());
    if (en & (FIFO_EN_2_GYRO_X | FIFO_EN_2_GYRO_Y | FIFO_EN_2_GYRO_Z)) {
      const std::array<int16_t, 3> g = gyro_counts(fifo_gyro_filter_, n);
      const uint8_t bits[3] = {FIFO_EN_2_GYRO_X, FIFO_EN_2_GYRO_Y, FIFO_EN_2_GYRO_Z};
      for (unsigned axis = 0; axis < 3; ++axis) {
        if (en & bits[axis]) push16(g[axis]);
      }
    }
    if (en & FIFO_EN_2_TEMP) push16(temp_counts(n));
  }
}

uint8_t Icm20948::fifo_pop() {
  if (fifo_.empty()) return fifo_last_byte_;  // model choice: the last byte again
  fifo_last_byte_ = fifo_.front();
  fifo_.pop_front();
  return fifo_last_byte_;
}

uint8_t Icm20948::read_register(uint8_t address) {
  if (address == REG_BANK_SEL) return regs_[0][REG_BANK_SEL];
  const RegisterInfo *r = info(bank_, address);
  if (r == nullptr) {
    diag_.note("ICM-20948: read of unmodelled register bank " + std::to_string(bank_) + " " + hex(address, 2));
    return 0;
  }
  if (r->access == Access::WriteOnly) return 0;
  uint8_t v = regs_[bank_][address];
  if (bank_ == 0) {
    if (address >= kFirstDataReg && address <= kLastDataReg) {
      v = read_data_register(address);
    } else if (address >= INT_STATUS && address <= INT_STATUS_3) {
      return read_status(address);
    } else if (address == I2C_MST_STATUS) {
      regs_[0][I2C_MST_STATUS] = 0;
    } else if (address == FIFO_COUNTH) {
      fifo_count_latch_ = static_cast<uint16_t>(fifo_.size());
      fifo_count_latched_ = true;
      v = static_cast<uint8_t>((fifo_count_latch_ >> 8) & 0x1Fu);
    } else if (address == FIFO_COUNTL) {
      v = static_cast<uint8_t>((fifo_count_latched_ ? fifo_count_latch_ : fifo_.size()) & 0xFFu);
      fifo_count_latched_ = false;
    } else if (address == FIFO_R_W) {
      v = fifo_pop();
    }
  }
  if (regs_[0][INT_PIN_CFG] & INT_PIN_CFG_ANYRD_2CLEAR) {
    // Any read clears the interrupt status.
    int_status_ = 0;
    fifo_overflow_ = false;
    data_ready_from_ = now_;
  }
  return v;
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
  if (bank_ == 0 && address == FIFO_R_W) {
    diag_.note("ICM-20948: write to FIFO_R_W not modelled (ignored)");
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
    fifo_accel_filter_.primed = false;
    fifo_gyro_filter_.primed = false;
  }
  fifo_restart();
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
          note_bits(value, USER_CTRL_I2C_IF_DIS, "USER_CTRL.I2C_IF_DIS");
          note_bits(value, USER_CTRL_DMP_RST, "USER_CTRL.DMP_RST");
          note_bits(value, USER_CTRL_SRAM_RST, "USER_CTRL.SRAM_RST");
          if (value & USER_CTRL_I2C_MST_RST) slv4_busy_ = false;  // a transfer in flight is abandoned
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
            ready_at_ = now_ + kResetStartupTime;
            break;
          }
          note_bits(value, PWR_MGMT_1_LP_EN, "PWR_MGMT_1.LP_EN");
          note_bits(value, PWR_MGMT_1_TEMP_DIS, "PWR_MGMT_1.TEMP_DIS");
          if ((value & PWR_MGMT_1_CLKSEL_MASK) == 7)
            diag_.note("ICM-20948: PWR_MGMT_1.CLKSEL=7 (clock stopped): chip halted");
          break;
        case PWR_MGMT_2: note_bits(value, 0x3F, "PWR_MGMT_2 axis disable"); break;
        case INT_PIN_CFG:
          note_bits(value, INT_PIN_CFG_ACTL_FSYNC | INT_PIN_CFG_FSYNC_INT_MODE_EN, "INT_PIN_CFG FSYNC");
          break;
        case INT_ENABLE:
          note_bits(value, INT_ENABLE_REG_WOF_EN | INT_ENABLE_WOM_INT_EN, "INT_ENABLE wake-on-motion");
          note_bits(value, INT_ENABLE_PLL_RDY_EN, "INT_ENABLE.PLL_RDY_EN");
          break;
        case INT_ENABLE_3: note_bits(value, 0x1F, "INT_ENABLE_3 (FIFO watermark)"); break;
        case FIFO_EN_1: note_bits(value, 0x0F, "FIFO_EN_1 (EXT_SLV_SENS_DATA in the FIFO)"); break;
        case FIFO_CFG: note_bits(value, 0x01, "FIFO_CFG (per-sensor FIFO status)"); break;
        case FIFO_RST:
          if (value & FIFO_RST_MASK) {
            fifo_.clear();  // held: the FIFO stays empty
            fifo_count_latched_ = false;
          }
          break;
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
      if (address == I2C_MST_CTRL) {
        note_bits(value, I2C_MST_CTRL_MULT_MST_EN, "I2C_MST_CTRL.MULT_MST_EN");
        const unsigned clk = value & I2C_MST_CTRL_CLK_MASK;
        if (clk != 7)
          diag_.note("ICM-20948: I2C_MST_CTRL.I2C_MST_CLK=" + std::to_string(clk) +
                     " not modelled (taken as 345.6 kHz)");
      }
      if (address == I2C_MST_DELAY_CTRL)
        note_bits(value, I2C_MST_DELAY_CTRL_ES_SHADOW, "I2C_MST_DELAY_CTRL.DELAY_ES_SHADOW");
      if (address == I2C_SLV4_CTRL && (value & SLV_CTRL_EN) == 0) slv4_busy_ = false;
      if (address >= I2C_SLV0_ADDR && address < I2C_SLV4_ADDR && (address - I2C_SLV0_ADDR) % 4 == 2) {
        const std::string slv = "I2C_SLV" + std::to_string((address - I2C_SLV0_ADDR) / 4) + "_CTRL.";
        note_bits(value, SLV_CTRL_BYTE_SW, (slv + "BYTE_SW").c_str());
        note_bits(value, SLV_CTRL_GRP, (slv + "GRP").c_str());
      }
      break;
    default: break;
  }
}

}  // namespace sim
