// I2C master of the host HAL, polled, over the simulated board's bus: set-up
// from the present PCLK1, a write transfer and a register read with a
// repeated START.
//
// The bus timing is sim::I2cTiming's from the CCR and TRISE that HAL_I2C_Init
// computes at the present PCLK1, the same as the emulated peripheral's
// (100 kHz settings at 36 MHz: 11 us per bit).
#include <algorithm>
#include <cstdint>

#include "hal_arith.h"
#include "hal_internal.h"
#include "i2c_timing.h"
#include "stm32f1xx_hal.h"

using host::detail::mcu;
using host::detail::Mcu;
using sim::Nanos;

namespace {

constexpr Nanos kBusPollStep = 10 * sim::kNsPerUs;  // how often a busy bus is looked at again
constexpr unsigned kBusClearClocks = 9;             // SCL clocks that free a target stuck mid-byte

// The bus timing of an I2C setting: its clock as the peripheral counts it from CCR and TRISE.
sim::I2cTiming i2c_timing(const host::I2cSetting &s) {
  return sim::I2cTiming::from_clock(s.pclk1_hz, hal_arith::i2c_scl_cycles(s.ccr), hal_arith::i2c_rise_cycles(s.trise));
}

// One blocking I2C transfer: the wait for a free bus, then the conditions and
// bytes driven on the board one at a time, each after its bus time.
class I2cTransfer {
 public:
  I2cTransfer(Mcu &m, I2C_HandleTypeDef *h, uint32_t timeout) : m_(m), h_(h), timeout_(timeout), start_tick_(uwTick) {}

  HAL_StatusTypeDef begin(HAL_I2C_StateTypeDef busy_state) {
    if (h_ == nullptr || h_->State != HAL_I2C_STATE_READY) return HAL_BUSY;
    const uintptr_t instance = reinterpret_cast<uintptr_t>(h_->Instance);
    if (m_.last_i2c_setting == nullptr || m_.last_i2c != instance) {
      auto it = m_.state.i2c.find(instance);
      if (it == m_.state.i2c.end()) return HAL_ERROR;
      m_.last_i2c = instance;
      m_.last_i2c_setting = &it->second;
      m_.last_i2c_timing = i2c_timing(it->second);
    }
    t_ = m_.last_i2c_timing;
    if (m_.options.bus_hold) {
      if (const Nanos hold = m_.options.bus_hold(); hold > 0)
        m_.bus_held_until = std::max(m_.bus_held_until, m_.now() + hold);
    }
    if (!m_.wait_until([this] { return !m_.board.bus_busy() && m_.now() >= m_.bus_held_until; }, start_tick_,
                       I2C_TIMEOUT_BUSY_FLAG, kBusPollStep)) {
      // Nothing reaches the wire (the trace shows the board's hold on SDA).
      if (m_.options.on_busy_gave_up) m_.options.on_busy_gave_up(m_.now());
      return HAL_BUSY;  // handle untouched: still ready, unlocked
    }
    if (h_->Lock == HAL_LOCKED) return HAL_BUSY;
    h_->Lock = HAL_LOCKED;
    h_->State = busy_state;
    h_->ErrorCode = HAL_I2C_ERROR_NONE;
    return HAL_OK;
  }

  // START (or repeated START) and the address; false if not acknowledged
  // or upset by another party.
  bool start(uint8_t addr7, bool read) {
    m_.advance(t_.start() + t_.byte() + stretch());
    return !upset() && m_.board.start(addr7, read);
  }
  bool write(uint8_t byte) {
    m_.advance(t_.byte() + stretch());
    return !upset() && m_.board.write(byte);
  }
  uint8_t read(bool ack) {
    m_.advance(t_.byte() + stretch());
    return upset() ? 0xFF : m_.board.read(ack);
  }
  // An arbitration loss or bus error hit this transfer.
  bool upset() {
    if (upset_ == sim::BusUpset::None) upset_ = m_.board.take_upset();
    return upset_ != sim::BusUpset::None;
  }
  bool timed_out() const { return static_cast<uint32_t>(uwTick - start_tick_) > timeout_; }

  // STOP and the handle made ready again.
  HAL_StatusTypeDef finish(HAL_StatusTypeDef status, uint32_t error) {
    m_.advance(t_.stop());
    m_.board.stop();
    h_->ErrorCode = error;
    h_->State = HAL_I2C_STATE_READY;
    h_->Lock = HAL_UNLOCKED;
    return status;
  }
  // A transfer that was not acknowledged, or was upset: an arbitration loss
  // ends it with no STOP of ours (the winner's ends the bus transfer).
  HAL_StatusTypeDef nack() {
    if (upset_ == sim::BusUpset::ArbitrationLost) {
      h_->ErrorCode = HAL_I2C_ERROR_ARLO;
      h_->State = HAL_I2C_STATE_READY;
      h_->Lock = HAL_UNLOCKED;
      return HAL_ERROR;
    }
    return finish(HAL_ERROR, upset_ == sim::BusUpset::BusError ? HAL_I2C_ERROR_BERR : HAL_I2C_ERROR_AF);
  }
  HAL_StatusTypeDef timeout() { return finish(HAL_ERROR, HAL_I2C_ERROR_TIMEOUT); }

 private:
  Nanos stretch() const { return m_.options.clock_stretch ? m_.options.clock_stretch() : 0; }

  Mcu &m_;
  I2C_HandleTypeDef *h_;
  uint32_t timeout_;
  uint32_t start_tick_;
  sim::I2cTiming t_{};
  sim::BusUpset upset_ = sim::BusUpset::None;
};

uint8_t addr7_of(uint16_t dev_address) { return static_cast<uint8_t>((dev_address >> 1) & 0x7Fu); }

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c) {
  Mcu &m = mcu();
  m.record("HAL_I2C_Init");
  if (hi2c == nullptr) return HAL_ERROR;
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    m.record("HAL_I2C_MspInit");
    HAL_I2C_MspInit(hi2c);
  }
  hi2c->State = HAL_I2C_STATE_BUSY;
  uintptr_t instance = reinterpret_cast<uintptr_t>(hi2c->Instance);
  if (instance == stm32::I2C1_BASE && (m.state.apb1enr & stm32::RCC_APB1ENR_I2C1EN) == 0u)
    m.anomaly("I2C1 set up with its clock off: lost");
  uint32_t pclk1 = m.state.clock.pclk1_hz;
  uint32_t speed = hi2c->Init.ClockSpeed;
  if (!hal_arith::i2c_clock_valid(pclk1, speed)) {
    hi2c->State = HAL_I2C_STATE_RESET;
    return HAL_ERROR;
  }
  host::I2cSetting s;
  s.initialised = true;
  s.clock_speed = speed;
  s.cr2_freq = hal_arith::i2c_freq_mhz(pclk1);
  s.pclk1_hz = pclk1;
  s.addressing_mode = hi2c->Init.AddressingMode;
  s.ccr = hal_arith::i2c_ccr(pclk1, speed, hi2c->Init.DutyCycle & stm32::I2C_CCR_DUTY);
  s.trise = hal_arith::i2c_trise(pclk1, speed);
  m.state.i2c[instance] = s;
  m.last_i2c_setting = nullptr;
  // A target holding SDA low is clocked free (up to nine clocks) and a STOP
  // ends its transfer, as the chip's HAL does from the pins.
  if (m.board.sda_held_low()) {
    const sim::I2cTiming bus = i2c_timing(s);
    for (unsigned clock = 0; clock < kBusClearClocks && m.board.sda_held_low(); ++clock) {
      m.advance(bus.bit);
      m.board.clock_scl();
    }
    if (!m.board.sda_held_low()) {
      m.advance(bus.stop());
      m.board.line_stop();
    }
  }
  // I2C1's analog filters locked at power-on (filter-busy): the chip's HAL
  // frees them once with the errata's pin sequence, a START and a STOP that
  // the targets see.
  if (instance == stm32::I2C1_BASE && m.board.faults().filter_busy && !m.state.i2c1_filter_freed) {
    const sim::I2cTiming bus = i2c_timing(s);
    m.advance(bus.start());
    m.advance(bus.stop());
    m.board.line_stop();
    m.state.i2c1_filter_freed = true;
  }
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

void HAL_I2C_EV_IRQHandler(I2C_HandleTypeDef *hi2c) {
  (void)hi2c;  // the polled transfers never enable the event interrupt
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint8_t *pData, uint16_t Size,
                                          uint32_t Timeout) {
  Mcu &m = mcu();
  I2cTransfer t(m, hi2c, Timeout);
  if (HAL_StatusTypeDef s = t.begin(HAL_I2C_STATE_BUSY_TX); s != HAL_OK) return s;
  if (!t.start(addr7_of(DevAddress), false)) return t.nack();
  for (uint16_t i = 0; i < Size; ++i) {
    if (t.timed_out()) return t.timeout();
    if (!t.write(pData[i])) return t.nack();
  }
  return t.finish(HAL_OK, HAL_I2C_ERROR_NONE);
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  Mcu &m = mcu();
  I2cTransfer t(m, hi2c, Timeout);
  uint8_t addr7 = addr7_of(DevAddress);
  if (HAL_StatusTypeDef s = t.begin(HAL_I2C_STATE_BUSY_RX); s != HAL_OK) return s;
  if (!t.start(addr7, false)) return t.nack();
  if (MemAddSize == I2C_MEMADD_SIZE_16BIT && !t.write(static_cast<uint8_t>(MemAddress >> 8))) return t.nack();
  if (!t.write(static_cast<uint8_t>(MemAddress & 0xFFu))) return t.nack();
  if (t.timed_out()) return t.timeout();
  if (!t.start(addr7, true)) return t.nack();
  for (uint16_t i = 0; i < Size; ++i) {
    if (t.timed_out()) return t.timeout();
    const uint8_t byte = t.read(i + 1u < Size);  // the last byte gets NACK
    if (t.upset()) return t.nack();
    pData[i] = byte;  // stored only once received
  }
  return t.finish(HAL_OK, HAL_I2C_ERROR_NONE);
}

}  // extern "C"
