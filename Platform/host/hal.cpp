// The HAL operations on the host, in virtual time over the simulated board.
//
// Timing model (all in virtual time):
// - SysTick: one tick per millisecond from the moment it is armed (HAL_Init,
//   then re-armed by HAL_RCC_ClockConfig); it fires the firmware's own
//   SysTick_Handler unless interrupts are masked (then once on unmasking).
// - I2C: the bus timing of sim::I2cTiming from the CCR and TRISE that
//   HAL_I2C_Init computes at the present PCLK1, the same as the emulated
//   peripheral's (100 kHz settings at 36 MHz: 11 us per bit).
// - UART: one frame (start bit, data bits, stop bits: 10 bits for 8N1) at the
//   BaudRate HAL_UART_Init set: 86.8 us per byte at 115200.
// - Crystal start-up and frequency as the board has them (sim::kCrystalStartup,
//   sim::kCrystalHz), PLL lock the chip's maximum (RCC_PLL_LOCK_MAX_US).
// The clock tree, divider, priority and baud-rate arithmetic is the chip's own
// (hal_arith.h), shared with the register-level HAL.
// Time-outs count whole ticks from the call's start, as the chip's HAL does:
// a wait gives up once more than Timeout ticks have passed.
#include <algorithm>
#include <cstdio>
#include <string>

#include "hal_arith.h"
#include "hex.h"
#include "i2c_timing.h"
#include "mcu.h"
#include "stm32f1xx_hal.h"

using host::detail::mcu;
using host::detail::Mcu;
using sim::Nanos;

extern "C" {
uint32_t SystemCoreClock = stm32::HSI_HZ;
volatile uint32_t uwTick = 0;
}

namespace {

constexpr Nanos kPllLock = stm32::RCC_PLL_LOCK_MAX_US * sim::kNsPerUs;
static_assert(HSE_VALUE == sim::kCrystalHz, "the firmware's HSE_VALUE is the board's crystal");
constexpr uint32_t kPllTimeoutMs = 2;               // the HAL's wait for PLLRDY
constexpr Nanos kBusPollStep = 10 * sim::kNsPerUs;  // how often a busy bus is looked at again
constexpr unsigned kBusClearClocks = 9;             // SCL clocks that free a target stuck mid-byte

using sim::hex;

// The bus timing of an I2C setting: its clock as the peripheral counts it from CCR and TRISE.
sim::I2cTiming i2c_timing(const host::I2cSetting &s) {
  return sim::I2cTiming::from_clock(s.pclk1_hz, hal_arith::i2c_scl_cycles(s.ccr), hal_arith::i2c_rise_cycles(s.trise));
}

std::string apb2_name(uint32_t bits) {
  switch (bits) {
    case stm32::RCC_APB2ENR_AFIOEN: return "AFIO";
    case stm32::RCC_APB2ENR_IOPAEN: return "IOPA";
    case stm32::RCC_APB2ENR_IOPBEN: return "IOPB";
    case stm32::RCC_APB2ENR_IOPCEN: return "IOPC";
    case stm32::RCC_APB2ENR_IOPDEN: return "IOPD";
    default: return hex(bits);
  }
}

std::string apb1_name(uint32_t bits) {
  switch (bits) {
    case stm32::RCC_APB1ENR_PWREN: return "PWR";
    case stm32::RCC_APB1ENR_I2C1EN: return "I2C1";
    case stm32::RCC_APB1ENR_USART2EN: return "USART2";
    default: return hex(bits);
  }
}

// Port index 0..3 for GPIOA..GPIOD, -1 for anything else.
int port_index(const GPIO_TypeDef *port) {
  auto a = reinterpret_cast<uintptr_t>(port);
  const uintptr_t bases[] = {stm32::GPIOA_BASE, stm32::GPIOB_BASE, stm32::GPIOC_BASE, stm32::GPIOD_BASE};
  for (int i = 0; i < 4; ++i)
    if (a == bases[i]) return i;
  return -1;
}

uint32_t ahb_divider(uint32_t hpre_bits) {
  return hal_arith::ahb_divider((hpre_bits & stm32::RCC_CFGR_HPRE_Msk) >> stm32::RCC_CFGR_HPRE_Pos);
}

// APB dividers are given in PPRE1's place (bits 10:8).
uint32_t apb_divider(uint32_t ppre_bits) {
  return hal_arith::apb_divider((ppre_bits & stm32::RCC_CFGR_PPRE1_Msk) >> stm32::RCC_CFGR_PPRE1_Pos);
}

// The PLL source and pre-divider are CFGR's PLLSRC and PLLXTPRE bits.
uint32_t pll_input_hz(const host::ClockTree &c) {
  return hal_arith::pll_input_hz(c.pll_source | c.hse_prediv, sim::kCrystalHz);
}

void recompute_clocks(host::ClockTree &c) {
  switch (c.sysclk_source) {
    case RCC_SYSCLKSOURCE_HSE: c.sysclk_hz = sim::kCrystalHz; break;
    case RCC_SYSCLKSOURCE_PLLCLK: c.sysclk_hz = pll_input_hz(c) * c.pll_mul; break;
    default: c.sysclk_hz = stm32::HSI_HZ; break;
  }
  c.hclk_hz = c.sysclk_hz / c.ahb_divider;
  c.pclk1_hz = c.hclk_hz / c.apb1_divider;
  c.pclk2_hz = c.hclk_hz / c.apb2_divider;
}

// SysTick for 1 ms at the core clock, at the tick's priority.
void init_tick(Mcu &m) {
  m.arm_systick(hal_arith::systick_reload_1ms(SystemCoreClock));
  auto &irq = m.state.irqs[SysTick_IRQn];
  irq.preempt = TICK_INT_PRIORITY;
  irq.sub = 0;
  irq.priority_byte =
      static_cast<uint8_t>(hal_arith::nvic_priority_byte(m.state.priority_group, TICK_INT_PRIORITY, 0u));
  irq.priority_set = true;
  m.record("SysTick", "LOAD " + std::to_string(m.state.systick_load));
}

// ---- I2C ---------------------------------------------------------------------------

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

// Waits for the transmitter to take the next byte where a fault keeps it
// full: never (uart_stuck: the time-out passes), or for the stall
// RunOptions::console_stall gives. False on the time-out.
__attribute__((noinline)) bool uart_ready_to_send(Mcu &m, uint32_t start_tick, uint32_t timeout) {
  if (m.board.faults().uart_stuck) {
    m.wait_until([] { return false; }, start_tick, timeout, 0);
    return false;
  }
  if (const Nanos stall = m.options.console_stall(); stall > 0) {
    const Nanos until = m.now() + stall;
    return m.wait_until([&m, until] { return m.now() >= until; }, start_tick, timeout, 0);
  }
  return true;
}

}  // namespace

extern "C" {

// ---- Core -----------------------------------------------------------------------------

HAL_StatusTypeDef HAL_Init(void) {
  Mcu &m = mcu();
  m.record("HAL_Init");
  m.state.clock.prefetch = PREFETCH_ENABLE != 0;
  m.state.priority_group = NVIC_PRIORITYGROUP_4;
  init_tick(m);
  m.record("HAL_MspInit");
  HAL_MspInit();
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + 1u; }

uint32_t HAL_GetTick(void) { return uwTick; }

void HAL_Delay(uint32_t Delay) {
  Mcu &m = mcu();
  m.check_report_limit();
  uint32_t start = uwTick;
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) wait += 1u;  // at least the full time asked for
  while (static_cast<uint32_t>(uwTick - start) < wait) {
    // On the chip a delay with the tick stopped never ends; here the run does.
    if (!m.tick_running())
      throw host::Stop{host::EndReason::ErrorStop, "HAL_Delay with the tick stopped would never end"};
    m.advance_to_next_tick();
  }
}

void __disable_irq(void) {
  Mcu &m = mcu();
  m.record("__disable_irq");
  m.set_irq_masked(true);
}

void __enable_irq(void) {
  Mcu &m = mcu();
  m.record("__enable_irq");
  m.set_irq_masked(false);
}

void __NOP(void) {
  Mcu &m = mcu();
  // Idling with interrupts masked can never end: that is the firmware's error stop.
  if (m.state.irq_masked) throw host::Stop{host::EndReason::ErrorStop, "the firmware stopped in its error handler"};
  m.advance(host::detail::kNopTime);
}

// ---- RCC, AFIO ---------------------------------------------------------------------------

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *osc) {
  Mcu &m = mcu();
  m.record("HAL_RCC_OscConfig");
  if (osc == nullptr) return HAL_ERROR;
  host::ClockTree &c = m.state.clock;
  uint32_t start = uwTick;
  bool pll_from_hse = c.sysclk_source == RCC_SYSCLKSOURCE_PLLCLK && c.pll_source == RCC_PLLSOURCE_HSE;
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
    if (c.sysclk_source == RCC_SYSCLKSOURCE_HSE || pll_from_hse) {
      if (osc->HSEState == RCC_HSE_OFF) return HAL_ERROR;  // cannot stop the clock in use
    } else if (osc->HSEState == RCC_HSE_OFF) {
      c.hse_on = c.hse_ready = false;
    } else {
      c.hse_on = true;
      if (m.board.faults().hse_fails) {
        m.wait_until([] { return false; }, start, HSE_STARTUP_TIMEOUT, 0);
        return HAL_TIMEOUT;
      }
      m.advance(sim::kCrystalStartup);
      c.hse_ready = true;
    }
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u) {
    if (osc->HSIState == RCC_HSI_OFF && c.sysclk_source == RCC_SYSCLKSOURCE_HSI) return HAL_ERROR;
    c.hsi_on = osc->HSIState != RCC_HSI_OFF;
  }
  if (osc->PLL.PLLState != RCC_PLL_NONE) {
    if (c.sysclk_source == RCC_SYSCLKSOURCE_PLLCLK) return HAL_ERROR;  // the PLL is in use
    c.pll_on = false;
    if (osc->PLL.PLLState == RCC_PLL_ON) {
      c.pll_source = osc->PLL.PLLSource;
      c.hse_prediv = osc->HSEPredivValue;
      c.pll_mul = hal_arith::pll_multiplier(osc->PLL.PLLMUL);
      if (c.pll_source == RCC_PLLSOURCE_HSE && !c.hse_ready) {
        m.wait_until([] { return false; }, uwTick, kPllTimeoutMs, 0);
        return HAL_TIMEOUT;  // no input: the PLL never locks
      }
      if (pll_input_hz(c) * c.pll_mul > stm32::RCC_PLL_OUT_MAX_HZ) m.anomaly("PLL output above 72 MHz");
      m.advance(kPllLock);
      c.pll_on = true;
    }
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *clk, uint32_t FLatency) {
  Mcu &m = mcu();
  m.record("HAL_RCC_ClockConfig", "latency " + std::to_string(FLatency));
  if (clk == nullptr || FLatency > FLASH_LATENCY_2) return HAL_ERROR;
  host::ClockTree &c = m.state.clock;
  host::ClockTree next = c;
  next.flash_latency = FLatency;
  if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0u) next.ahb_divider = ahb_divider(clk->AHBCLKDivider);
  if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    bool ready = (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSE && c.hse_ready) ||
                 (clk->SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK && c.pll_on) ||
                 (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSI && c.hsi_on);
    if (!ready) return HAL_ERROR;  // a source that is not ready is not switched to
    next.sysclk_source = clk->SYSCLKSource;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) next.apb1_divider = apb_divider(clk->APB1CLKDivider);
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) next.apb2_divider = apb_divider(clk->APB2CLKDivider);
  recompute_clocks(next);
  if (next.flash_latency < hal_arith::flash_wait_states(next.sysclk_hz))
    m.anomaly("flash latency too low for the system clock");
  if (next.pclk1_hz > stm32::RCC_PCLK1_MAX_HZ) m.anomaly("APB1 above 36 MHz");
  c = next;
  SystemCoreClock = c.hclk_hz;
  init_tick(m);
  return HAL_OK;
}

void HAL_RCC_APB2ClockEnable(uint32_t enable_bits) {
  Mcu &m = mcu();
  m.record("HAL_RCC_APB2ClockEnable", apb2_name(enable_bits));
  m.state.apb2enr |= enable_bits;
}

void HAL_RCC_APB1ClockEnable(uint32_t enable_bits) {
  Mcu &m = mcu();
  m.record("HAL_RCC_APB1ClockEnable", apb1_name(enable_bits));
  m.state.apb1enr |= enable_bits;
}

void HAL_AFIO_MaprModify(uint32_t clear_bits, uint32_t set_bits) {
  Mcu &m = mcu();
  m.record("HAL_AFIO_MaprModify", "clear " + hex(clear_bits) + " set " + hex(set_bits));
  if ((m.state.apb2enr & stm32::RCC_APB2ENR_AFIOEN) == 0u) {
    m.anomaly("AFIO MAPR written with the AFIO clock off: lost");
    return;
  }
  // SWJ_CFG is write-only and reads as 0 here; every write carries a value for it.
  uint32_t written = (m.state.afio_mapr & ~clear_bits) | set_bits;
  m.state.afio_mapr = written & ~stm32::AFIO_MAPR_SWJ_CFG_Msk;
  uint32_t swj = written & stm32::AFIO_MAPR_SWJ_CFG_Msk;
  bool effective = swj == stm32::AFIO_MAPR_SWJ_CFG_RESET || swj == stm32::AFIO_MAPR_SWJ_CFG_NOJNTRST ||
                   swj == stm32::AFIO_MAPR_SWJ_CFG_JTAGDISABLE || swj == stm32::AFIO_MAPR_SWJ_CFG_DISABLE;
  if (effective) m.state.swj_cfg = swj;  // 011, 101, 110, 111: no effect
}

// ---- GPIO, NVIC --------------------------------------------------------------------------

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *init) {
  Mcu &m = mcu();
  int port = port_index(GPIOx);
  m.record("HAL_GPIO_Init", (port < 0 ? std::string("GPIO?") : std::string("GPIO") + char('A' + port)) + " " +
                                (init ? hex(init->Pin) : std::string("null")));
  if (port < 0 || init == nullptr) return;
  if ((m.state.apb2enr & (stm32::RCC_APB2ENR_IOPAEN << port)) == 0u)
    m.anomaly(std::string("GPIO") + char('A' + port) + " configured with its clock off: lost");
  uint32_t cnf = stm32::GPIO_CNF_IN_FLOATING;
  uint32_t mode = stm32::GPIO_MODE_INPUT_BITS;
  switch (init->Mode) {
    case GPIO_MODE_INPUT:
      cnf = init->Pull == GPIO_NOPULL ? stm32::GPIO_CNF_IN_FLOATING : stm32::GPIO_CNF_IN_PULL;
      break;
    case GPIO_MODE_ANALOG: cnf = stm32::GPIO_CNF_IN_ANALOG; break;
    case GPIO_MODE_OUTPUT_PP:
      cnf = stm32::GPIO_CNF_OUT_PP;
      mode = init->Speed;
      break;
    case GPIO_MODE_OUTPUT_OD:
      cnf = stm32::GPIO_CNF_OUT_OD;
      mode = init->Speed;
      break;
    case GPIO_MODE_AF_PP:
      cnf = stm32::GPIO_CNF_AF_PP;
      mode = init->Speed;
      break;
    case GPIO_MODE_AF_OD:
      cnf = stm32::GPIO_CNF_AF_OD;
      mode = init->Speed;
      break;
    default: m.anomaly("GPIO mode not known: " + hex(init->Mode)); return;
  }
  uint32_t nibble = stm32::gpio_nibble(cnf, mode & 0x3u);
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((init->Pin & (1u << pin)) == 0u) continue;
    auto &setting = m.state.pins[static_cast<size_t>(port)][pin];
    setting = host::PinSetting{true, init->Mode, init->Pull, init->Speed};
    uint32_t &cr = m.state.gpio_cr[static_cast<size_t>(port)][pin / 8];
    unsigned shift = 4 * (pin % 8);
    cr = (cr & ~(0xFu << shift)) | (nibble << shift);
  }
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_SetPriorityGrouping", std::to_string(PriorityGroup));
  m.state.priority_group = PriorityGroup & 0x7u;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_SetPriority", std::to_string(static_cast<int>(IRQn)) + " " + std::to_string(PreemptPriority) +
                                       "/" + std::to_string(SubPriority));
  auto &irq = m.state.irqs[static_cast<int>(IRQn)];
  irq.preempt = PreemptPriority;
  irq.sub = SubPriority;
  irq.priority_byte =
      static_cast<uint8_t>(hal_arith::nvic_priority_byte(m.state.priority_group, PreemptPriority, SubPriority));
  irq.priority_set = true;
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_EnableIRQ", std::to_string(static_cast<int>(IRQn)));
  if (static_cast<int>(IRQn) >= 0) m.state.irqs[static_cast<int>(IRQn)].enabled = true;
}

// ---- I2C ---------------------------------------------------------------------------------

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

// ---- UART --------------------------------------------------------------------------------

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
  Mcu &m = mcu();
  m.record("HAL_UART_Init");
  if (huart == nullptr) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    m.record("HAL_UART_MspInit");
    HAL_UART_MspInit(huart);
  }
  uintptr_t instance = reinterpret_cast<uintptr_t>(huart->Instance);
  if (instance == stm32::USART2_BASE && (m.state.apb1enr & stm32::RCC_APB1ENR_USART2EN) == 0u)
    m.anomaly("USART2 set up with its clock off: lost");
  const UART_InitTypeDef &in = huart->Init;
  uint32_t pclk = instance == stm32::USART2_BASE ? m.state.clock.pclk1_hz : m.state.clock.pclk2_hz;
  uint32_t brr = hal_arith::usart_brr(pclk, in.BaudRate);
  if (brr == 0u) return HAL_ERROR;  // no divider gives this rate
  host::UartSetting s;
  s.initialised = true;
  s.baud = in.BaudRate;
  s.word_length = in.WordLength;
  s.stop_bits = in.StopBits;
  s.parity = in.Parity;
  s.mode = in.Mode;
  s.hw_flow = in.HwFlowCtl;
  s.frame_bits = 1u + (in.WordLength == UART_WORDLENGTH_9B ? 9u : 8u) + (in.StopBits == UART_STOPBITS_2 ? 2u : 1u);
  s.brr = brr;
  const uint64_t frame_bits_ns = uint64_t{s.frame_bits} * sim::kNsPerS;
  s.frame_ns = frame_bits_ns / s.baud;
  s.frame_rest = static_cast<uint32_t>(frame_bits_ns % s.baud);
  m.state.uart[instance] = s;
  huart->ErrorCode = 0;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  Mcu &m = mcu();
  if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0u) return HAL_ERROR;
  const uintptr_t instance = reinterpret_cast<uintptr_t>(huart->Instance);
  if (m.last_uart_setting == nullptr || m.last_uart != instance) {
    auto it = m.state.uart.find(instance);
    if (it == m.state.uart.end()) return HAL_ERROR;
    m.last_uart = instance;
    m.last_uart_setting = &it->second;
  }
  if (huart->Lock == HAL_LOCKED) return HAL_BUSY;
  huart->Lock = HAL_LOCKED;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const host::UartSetting &s = *m.last_uart_setting;
  bool console = instance == stm32::USART2_BASE;
  uint32_t start = uwTick;
  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size; ++i) {
    if ((m.board.faults().uart_stuck || m.options.console_stall) && !uart_ready_to_send(m, start, Timeout)) {
      status = HAL_TIMEOUT;  // the byte is not sent
      break;
    }
    // Whole frames in ns, the remainder carried (in units of 1/baud ns, below
    // baud) so that long runs keep the exact rate.
    uint64_t frame_ns = s.frame_ns;
    m.uart_carry += s.frame_rest;
    if (m.uart_carry >= s.baud) {
      m.uart_carry -= s.baud;
      ++frame_ns;
    }
    m.advance(frame_ns);
    if (console) m.console_byte(pData[i]);
  }
  huart->gState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return status;
}

}  // extern "C"
