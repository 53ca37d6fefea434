#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace emu {

using namespace stm32;

namespace {

constexpr uint64_t kUntil = 0xFFFF'FFFFull;  // never reached: Thumb addresses are even
constexpr uint32_t kXpsrT = 1u << 24;
constexpr uint32_t kXpsrAlign = 1u << 9;
constexpr uint32_t kIpsrMask = 0x1FFu;
constexpr uint64_t kProbePeriod = 256;  // instructions between idle/spin probes
// Near peripheral accesses (a wait for a flag is likely) a probe not hit
// again within this many instructions moves to the current block.
constexpr uint64_t kProbeRetry = 24;
constexpr uint64_t kPeripheralWindow = 4096;  // instructions after an access that count as near
constexpr Nanos kNsPerSecond = sim::kNsPerS;

// QEMU's CPU exception numbers as Unicorn reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7,
                   kExcpExceptionExit = 8, kExcpNocp = 17, kExcpInvstate = 18, kExcpUnaligned = 22,
                   kExcpDivByZero = 23;

const char *cpu_exception_name(uint32_t n) {
  switch (n) {
    case kExcpUdef: return "undefined instruction";
    case kExcpPrefetchAbort: return "instruction fetch fault";
    case kExcpDataAbort: return "data access fault";
    case kExcpBkpt: return "breakpoint instruction (no debugger attached)";
    case kExcpNocp: return "coprocessor instruction (no coprocessor)";
    case kExcpInvstate: return "invalid state (branch to an ARM-state address)";
    case kExcpUnaligned: return "unaligned multiple or doubleword access";
    case kExcpDivByZero: return "division by zero";
    default: return "CPU exception";
  }
}

const char *exception_name(unsigned exc) {
  switch (exc) {
    case EXC_NMI: return "NMI";
    case EXC_HARDFAULT: return "HardFault";
    case EXC_MEMMANAGE: return "MemManage";
    case EXC_BUSFAULT: return "BusFault";
    case EXC_USAGEFAULT: return "UsageFault";
    case EXC_SVCALL: return "SVCall";
    case EXC_DEBUGMON: return "DebugMonitor";
    case EXC_PENDSV: return "PendSV";
    case EXC_SYSTICK: return "SysTick";
    default: return "IRQ";
  }
}

bool in_flash(uint32_t a) {
  return (a >= FLASH_BASE && a < FLASH_BASE + FLASH_SIZE) || a < FLASH_SIZE;
}

void hook_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
  static_cast<Machine *>(user)->on_block(static_cast<uint32_t>(address), size);
}
void hook_intr(uc_engine *, uint32_t intno, void *user) { static_cast<Machine *>(user)->on_interrupt(intno); }
bool hook_bad(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
  return static_cast<Machine *>(user)->on_bad_access(static_cast<int>(type), static_cast<uint32_t>(address), size);
}

void hook_align(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
  if (size > 1 && (address % static_cast<uint64_t>(size)) != 0) {
    static_cast<Machine *>(user)->on_unaligned_peripheral(type == UC_MEM_WRITE, static_cast<uint32_t>(address), size);
  }
}

}  // namespace

const char *to_string(StopKind kind) {
  switch (kind) {
    case StopKind::Limit: return "limit";
    case StopKind::Unclaimed: return "unclaimed access";
    case StopKind::FaultingAccess: return "faulting access";
    case StopKind::HardFault: return "HardFault";
    case StopKind::Lockup: return "lock-up";
    case StopKind::ErrorStop: return "error stop";
    case StopKind::HandlerLoop: return "handler loop";
    case StopKind::Hang: return "hang";
    case StopKind::StackOverflow: return "stack overflow";
    case StopKind::Misuse: return "clock misuse";
    case StopKind::ResetRequest: return "reset request";
    case StopKind::Unsupported: return "unsupported";
  }
  return "?";
}

// ---- The sensor bus as I2C1 drives it ---------------------------------------------

class Machine::BoardWire final : public I2cWire {
 public:
  explicit BoardWire(sim::Board &b) : b_(b) {}
  bool busy(Nanos now) override { sync(now); return b_.bus_busy(); }
  bool start(Nanos now, uint8_t addr7, bool read) override { sync(now); return b_.start(addr7, read); }
  bool write(Nanos now, uint8_t byte) override { sync(now); return b_.write(byte); }
  uint8_t read(Nanos now, bool ack) override { sync(now); return b_.read(ack); }
  void stop(Nanos now) override { sync(now); b_.stop(); }

 private:
  void sync(Nanos now) {
    if (now > b_.now()) b_.advance(now - b_.now());
  }
  sim::Board &b_;
};

struct Machine::Region {
  Machine *machine;
  int index;
  uint32_t base;
  uint32_t size;
  Peripheral *model;
  int gate;          // 0: always clocked, 1: APB1ENR bit, 2: APB2ENR bit
  uint32_t gate_bit;
  bool warned;
};

namespace {
uint64_t mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  auto *r = static_cast<Machine::Region *>(user);
  return r->machine->on_mmio_read(r->index, static_cast<uint32_t>(offset), size);
}
void mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  auto *r = static_cast<Machine::Region *>(user);
  r->machine->on_mmio_write(r->index, static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}
}  // namespace

// ---- Set-up -------------------------------------------------------------------------

Machine::Machine(const MachineConfig &cfg) : cfg_(cfg), image_(cfg.elf_path) {
  board_ = std::make_unique<sim::Board>(cfg.board);
  wire_ = std::make_unique<BoardWire>(*board_);
  const bool hse_fails = cfg.board.faults.hse_fails;
  rcc_ = std::make_unique<Rcc>(hse_fails);
  flash_ = std::make_unique<FlashInterface>();
  pwr_ = std::make_unique<Pwr>();
  afio_ = std::make_unique<Afio>();
  gpioa_ = std::make_unique<GpioPort>('A');
  gpiob_ = std::make_unique<GpioPort>('B');
  gpioc_ = std::make_unique<GpioPort>('C');
  gpiod_ = std::make_unique<GpioPort>('D');
  const Rcc *rcc = rcc_.get();
  i2c1_ = std::make_unique<I2c1>(*wire_, [rcc] { return rcc->pclk1_hz(); });
  usart2_ = std::make_unique<Usart>([rcc] { return rcc->pclk1_hz(); }, cfg.board.faults.uart_stuck);
  scs_ = std::make_unique<SystemControl>();
  scs_->cycles_now = [this] { return cycles_; };
  scs_->current_exception = [this] { return reg(UC_ARM_REG_XPSR) & kIpsrMask; };
  scs_->on_reset_request = [this] {
    stop(StopKind::ResetRequest, "the firmware asked for a system reset (AIRCR.SYSRESETREQ) at " + where(block_pc_));
  };
  usart2_->on_byte = [this](uint8_t b) { on_console_byte(b); };
  rcc_->on_peripheral_reset = [this](uint32_t apb2, uint32_t apb1) { peripheral_reset(apb2, apb1); };
  models_ = {rcc_.get(), flash_.get(), pwr_.get(), afio_.get(), gpioa_.get(), gpiob_.get(),
             gpioc_.get(), gpiod_.get(), i2c1_.get(), usart2_.get(), scs_.get()};

  if (cfg_.trace) board_->set_trace(cfg_.trace);
  if (cfg_.answer_override || cfg_.record) {
    board_->set_answer_override([this](sim::BusEvent &ev) {
      if (cfg_.answer_override) cfg_.answer_override(ev);
      if (!cfg_.record) return;
      BusAnswer a{};
      a.addr7 = ev.addr7;
      a.byte = ev.byte;
      a.ack = ev.ack;
      switch (ev.kind) {
        case sim::BusEvent::Kind::Start: a.kind = BusAnswer::Kind::Start; break;
        case sim::BusEvent::Kind::Write: a.kind = BusAnswer::Kind::Write; break;
        case sim::BusEvent::Kind::Read: a.kind = BusAnswer::Kind::Read; break;
        default: return;
      }
      recording_.add(a);
    });
  }

  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK) {
    throw std::runtime_error("cannot start the Unicorn CPU emulator");
  }
  if (uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3) != UC_ERR_OK) {
    uc_close(uc_);
    throw std::runtime_error("this Unicorn has no Cortex-M3 model");
  }
  map_memory();

  // Profile tables over the image's functions in flash.
  block_count_.assign(FLASH_SIZE / 2, 0);
  block_size_.assign(FLASH_SIZE / 2, 0);
  if (cfg_.profile) {
    func_of_half_.assign(FLASH_SIZE / 2, 0);
    func_entry_.assign(FLASH_SIZE / 2, false);
    functions_.push_back(nullptr);  // index 0: outside every function
    for (const Symbol &s : image_.symbols()) {
      if (!s.function || s.address < FLASH_BASE || s.address >= FLASH_BASE + FLASH_SIZE) continue;
      const auto id = static_cast<uint32_t>(functions_.size());
      functions_.push_back(&s);
      const uint32_t first = (s.address - FLASH_BASE) / 2;
      const uint32_t last = std::min<uint32_t>(first + std::max<uint32_t>(s.size, 2) / 2, FLASH_SIZE / 2);
      for (uint32_t h = first; h < last; ++h) func_of_half_[h] = id;
      func_entry_[first] = true;
    }
    self_.assign(functions_.size(), 0);
    inclusive_.assign(functions_.size(), 0);
    stamp_.assign(functions_.size(), 0);
  }
  contexts_.emplace_back();
}

Machine::~Machine() {
  if (uc_ != nullptr) uc_close(uc_);
}

void Machine::map_memory() {
  flash_mem_.assign(FLASH_SIZE, 0xFF);
  sram_mem_.assign(SRAM_SIZE, kPaint);  // painted: the lowest byte changed is the stack's reach
  sysmem_.assign(0xC00, 0);
  for (const Segment &seg : image_.segments()) {
    uint32_t a = seg.load_address;
    if (a < FLASH_SIZE) a += FLASH_BASE;
    if (a >= FLASH_BASE && a + seg.bytes.size() <= FLASH_BASE + FLASH_SIZE) {
      std::memcpy(&flash_mem_[a - FLASH_BASE], seg.bytes.data(), seg.bytes.size());
    } else if (a >= SRAM_BASE && a + seg.bytes.size() <= SRAM_BASE + SRAM_SIZE) {
      std::memcpy(&sram_mem_[a - SRAM_BASE], seg.bytes.data(), seg.bytes.size());
    } else {
      throw std::runtime_error(image_.path() + ": a segment lies outside flash and SRAM (at " + hex(a) + ")");
    }
  }
  // System memory: flash size (KiB) and the unique ID.
  sysmem_[0x7E0] = 0x80;
  for (unsigned i = 0; i < 12; ++i) sysmem_[0x7E8 + i] = static_cast<uint8_t>(0x30 + i);
  auto check = [&](uc_err e, const char *what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("memory map: ") + what + ": " + uc_strerror(e));
  };
  check(uc_mem_map_ptr(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "flash");
  check(uc_mem_map_ptr(uc_, FLASH_ALIAS, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "flash alias");
  check(uc_mem_map_ptr(uc_, SRAM_BASE, SRAM_SIZE, UC_PROT_ALL, sram_mem_.data()), "SRAM");
  check(uc_mem_map_ptr(uc_, 0x1FFF'F000u, sysmem_.size(), UC_PROT_READ, sysmem_.data()), "system memory");

  struct Block { uint32_t base; uint32_t size; Peripheral *model; int gate; uint32_t bit; };
  const Block blocks[] = {
      {USART2_BASE, 0x400, usart2_.get(), 1, RCC_APB1ENR_USART2EN},
      {I2C1_BASE, 0x400, i2c1_.get(), 1, RCC_APB1ENR_I2C1EN},
      {PWR_BASE, 0x400, pwr_.get(), 1, RCC_APB1ENR_PWREN},
      {AFIO_BASE, 0x400, afio_.get(), 2, RCC_APB2ENR_AFIOEN},
      {GPIOA_BASE, 0x400, gpioa_.get(), 2, RCC_APB2ENR_IOPAEN},
      {GPIOB_BASE, 0x400, gpiob_.get(), 2, RCC_APB2ENR_IOPBEN},
      {GPIOC_BASE, 0x400, gpioc_.get(), 2, RCC_APB2ENR_IOPCEN},
      {GPIOD_BASE, 0x400, gpiod_.get(), 2, RCC_APB2ENR_IOPDEN},
      {RCC_BASE, 0x400, rcc_.get(), 0, 0},
      {FLASH_R_BASE, 0x400, flash_.get(), 0, 0},
      {SCS_BASE, SCS_SIZE, scs_.get(), 0, 0},
  };
  regions_.reserve(std::size(blocks));
  for (const Block &b : blocks) {
    regions_.push_back(Region{this, static_cast<int>(regions_.size()), b.base, b.size, b.model, b.gate, b.bit, false});
  }
  for (Region &r : regions_) {
    check(uc_mmio_map(uc_, r.base, r.size, mmio_read, &r, mmio_write, &r), "peripheral");
  }

  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(hook_intr), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(hook_bad), this, 1, 0), "access hook");
  // Peripheral registers take naturally aligned accesses only; the CPU would
  // split an unaligned one into aligned parts before the models see it.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(hook_align), this,
                    PERIPH_BASE, 0xFFFF'FFFFull),
        "peripheral alignment hook");
}

void Machine::reset_core() {
  const uint32_t sp = read_word(0) & ~3u;  // the core ignores bits 1:0 of the initial SP
  const uint32_t pc = read_word(4);
  stack_top_ = sp;
  if ((pc & 1u) == 0) {
    stop(StopKind::HardFault, "the reset vector " + hex(pc) + " lacks the Thumb bit");
    return;
  }
  const uint32_t xpsr = kXpsrT;
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  const uint32_t lr = 0xFFFF'FFFFu;
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  const uint32_t entry = pc & ~1u;
  uc_reg_write(uc_, UC_ARM_REG_PC, &entry);
  if (cfg_.max_time != 0) limit_cycle_ = cycle_of(cfg_.max_time);
}

// ---- Registers and memory -------------------------------------------------------------

uint32_t Machine::reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

uint32_t Machine::pc() const { return reg(UC_ARM_REG_PC); }
uint32_t Machine::sp() const { return reg(UC_ARM_REG_SP); }
uint32_t Machine::gpr(unsigned n) const {
  static constexpr int kRegs[13] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                    UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                    UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
  return n < 13 ? reg(kRegs[n]) : 0u;
}
bool Machine::interrupts_masked() const { return (reg(UC_ARM_REG_PRIMASK) & 1u) != 0u; }

uint32_t Machine::read_word(uint32_t address) const {
  uint32_t v = 0;
  if (in_flash(address) && (address & (FLASH_SIZE - 1u)) + 4 <= FLASH_SIZE) {
    std::memcpy(&v, &flash_mem_[address & (FLASH_SIZE - 1u)], 4);
  } else if (address >= SRAM_BASE && address + 4 <= SRAM_BASE + SRAM_SIZE) {
    std::memcpy(&v, &sram_mem_[address - SRAM_BASE], 4);
  } else {
    uc_mem_read(uc_, address, &v, 4);
  }
  return v;
}

const GpioPort &Machine::gpio(char port) const {
  switch (port) {
    case 'A': return *gpioa_;
    case 'B': return *gpiob_;
    case 'C': return *gpioc_;
    default: return *gpiod_;
  }
}

std::string Machine::where(uint32_t pc) const {
  return "PC " + hex(pc) + " (" + image_.describe(pc) + ")";
}

uint32_t Machine::stack_lowest() const {
  uint32_t a = (image_.statics_end() + 3u) & ~3u;
  for (; a + 4 <= stack_top_; a += 4) {
    uint32_t w;
    std::memcpy(&w, &sram_mem_[a - SRAM_BASE], 4);
    if (w != 0xA5A5'A5A5u) break;
  }
  return a;
}

// ---- Time -------------------------------------------------------------------------------

Nanos Machine::ns_of(uint64_t c) const {
  const uint64_t d = c - base_cycles_;
  return base_ns_ + d / hclk_ * kNsPerSecond + (d % hclk_) * kNsPerSecond / hclk_;
}

Nanos Machine::now() const { return ns_of(cycles_); }

uint64_t Machine::cycle_of(Nanos t) const {
  if (t == kNever) return UINT64_MAX;
  if (t <= base_ns_) return base_cycles_;
  const Nanos dt = t - base_ns_;
  return base_cycles_ + dt / kNsPerSecond * hclk_ + ((dt % kNsPerSecond) * hclk_ + kNsPerSecond - 1) / kNsPerSecond;
}

void Machine::rebase_clock() {
  const uint32_t hclk = rcc_->hclk_hz();
  if (hclk == hclk_) return;
  base_ns_ = now();
  base_cycles_ = cycles_;
  hclk_ = hclk;
  if (cfg_.max_time != 0) limit_cycle_ = cycle_of(cfg_.max_time);
  check_clock_limits();
}

void Machine::check_clock_limits() {
  const uint32_t sys = rcc_->sysclk_hz();
  const uint32_t mhz = sys / 1'000'000u;
  if (sys > 72'000'000u) {
    stop(StopKind::Misuse,
         "system clock " + std::to_string(mhz) + " MHz is above the chip's 72 MHz, at " + where(block_pc_));
  } else if (rcc_->pclk1_hz() > 36'000'000u) {
    stop(StopKind::Misuse, "APB1 clock " + std::to_string(rcc_->pclk1_hz() / 1'000'000u) +
                               " MHz is above the chip's 36 MHz, at " + where(block_pc_));
  } else {
    const uint32_t needed = sys <= 24'000'000u ? 0u : sys <= 48'000'000u ? 1u : 2u;
    if (flash_->latency() < needed) {
      stop(StopKind::Misuse, "flash latency " + std::to_string(flash_->latency()) + " wait states is too few for " +
                                 std::to_string(mhz) + " MHz (needs " + std::to_string(needed) + "), at " +
                                 where(block_pc_));
    }
  }
}

uint64_t Machine::next_stop_cycle() const { return std::min(limit_cycle_, next_irq_cycle()); }

uint64_t Machine::next_irq_cycle() const {
  uint64_t c = UINT64_MAX;
  if (scs_->systick_ctrl() & SYSTICK_CTRL_TICKINT) c = std::min(c, scs_->systick_next_zero());
  const bool i2c_irq = (scs_->irq_enabled(IRQ_I2C1_EV) && (i2c1_->cr2() & I2C_CR2_ITEVTEN)) ||
                       (scs_->irq_enabled(IRQ_I2C1_ER) && (i2c1_->cr2() & I2C_CR2_ITERREN));
  if (i2c_irq) c = std::min(c, cycle_of(i2c1_->next_event()));
  return c;
}

uint64_t Machine::next_model_cycle() const {
  uint64_t c = UINT64_MAX;
  for (const Peripheral *m : models_) {
    const uint64_t t = cycle_of(m->next_event());
    if (t > cycles_) c = std::min(c, t);
  }
  return c;
}

uint64_t Machine::epoch() const {
  uint64_t e = mmio_writes_ + exceptions_;
  for (const Peripheral *m : models_) e += m->changes();
  return e;
}

void Machine::update_irq_lines() {
  const unsigned ev = EXC_IRQ0 + IRQ_I2C1_EV, er = EXC_IRQ0 + IRQ_I2C1_ER;
  if (i2c1_->event_irq() && !scs_->active(ev) && !scs_->pending(ev)) scs_->set_pending(ev);
  if (i2c1_->error_irq() && !scs_->active(er) && !scs_->pending(er)) scs_->set_pending(er);
}

bool Machine::exec_allows_pending() {
  const int exec = scs_->execution_priority(reg(UC_ARM_REG_PRIMASK) & 1u, reg(UC_ARM_REG_FAULTMASK) & 1u,
                                            reg(UC_ARM_REG_BASEPRI) & 0xFFu);
  return scs_->next_to_take(exec) != 0;
}

// ---- Stops ------------------------------------------------------------------------------

void Machine::stop(StopKind kind, std::string message, uint32_t address) {
  if (stopped_) return;
  stopped_ = true;
  stop_info_.kind = kind;
  const std::string kind_name = to_string(kind);
  const bool named = message.rfind(kind_name, 0) == 0 || kind == StopKind::Limit || kind == StopKind::HardFault ||
                     kind == StopKind::Lockup;
  stop_info_.message = named ? std::move(message) : kind_name + ": " + message;
  stop_info_.pc = block_pc_;
  stop_info_.address = address;
  if (uc_ != nullptr) uc_emu_stop(uc_);
}

void Machine::interrupt() {
  interrupted_ = true;
  if (uc_ != nullptr) uc_emu_stop(uc_);
}

// ---- The run ------------------------------------------------------------------------------

StopInfo Machine::run() {
  reset_core();
  wall_start_ = std::chrono::steady_clock::now();
  while (!stopped_) {
    // Exceptions are entered and left inside the hooks while the CPU runs;
    // this loop only starts it, and starts it again after a stop request
    // that did not end the run (a mask opening, an interrupt from the user).
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (service(pc)) pc = reg(UC_ARM_REG_PC);
    if (stopped_) break;
    block_pc_ = pc;
    const uc_err e = uc_emu_start(uc_, pc | 1u, kUntil, 0, 0);
    if (stopped_) break;
    if (e != UC_ERR_OK) {
      const uint32_t at = reg(UC_ARM_REG_PC);
      const bool locked = (reg(UC_ARM_REG_XPSR) & kIpsrMask) == EXC_HARDFAULT ||
                          (reg(UC_ARM_REG_XPSR) & kIpsrMask) == EXC_NMI;
      switch (e) {
        case UC_ERR_READ_UNALIGNED:
        case UC_ERR_WRITE_UNALIGNED:
        case UC_ERR_FETCH_UNALIGNED:
          stop(StopKind::FaultingAccess, std::string("unaligned access at ") + where(at));
          break;
        case UC_ERR_INSN_INVALID:
        case UC_ERR_EXCEPTION: {
          const bool arm_state = (reg(UC_ARM_REG_XPSR) & kXpsrT) == 0;
          stop(locked ? StopKind::Lockup : StopKind::HardFault,
               std::string(locked ? "lock-up: " : "HardFault: ") +
                   (arm_state ? "invalid state (execution at an ARM-state address)" : "undefined instruction") +
                   " at " + where(at));
          break;
        }
        default:
          stop(locked ? StopKind::Lockup : StopKind::HardFault,
               std::string(locked ? "lock-up: " : "HardFault: ") + uc_strerror(e) + " at " + where(at));
          break;
      }
      break;
    }
    if (interrupted_) stop(StopKind::Limit, "interrupted");
  }
  if (stop_info_.kind == StopKind::Limit && stop_info_.message.empty()) stop_info_.message = "limit reached";
  return stop_info_;
}

void Machine::pace() {
  const auto ahead = std::chrono::nanoseconds(now()) - (std::chrono::steady_clock::now() - wall_start_);
  if (ahead > std::chrono::milliseconds(5)) std::this_thread::sleep_for(ahead);
}

bool Machine::service(uint32_t resume_pc) {
  want_service_ = false;
  if (cfg_.pace) pace();
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  rebase_clock();
  scs_->systick_advance(cycles_);
  update_irq_lines();
  if (cycles_ >= limit_cycle_) {
    stop(StopKind::Limit, "time limit reached");
    return true;
  }
  if (stopped_) return true;
  bool entered = false;
  const bool primask = reg(UC_ARM_REG_PRIMASK) & 1u, faultmask = reg(UC_ARM_REG_FAULTMASK) & 1u;
  const uint32_t basepri = reg(UC_ARM_REG_BASEPRI) & 0xFFu;
  const unsigned exc = scs_->next_to_take(scs_->execution_priority(primask, faultmask, basepri));
  if (exc != 0) {
    take_exception(exc, resume_pc);
    entered = true;
  }
  // A pending exception held back only by a mask is taken as soon as the
  // mask opens: watch the masks at every block meanwhile.
  const int exec = scs_->execution_priority(primask, faultmask, basepri);
  const int exec_unmasked = scs_->execution_priority(false, false, 0);
  watch_masks_ = scs_->next_to_take(exec) == 0 && scs_->next_to_take(exec_unmasked) != 0;
  stop_cycle_ = next_stop_cycle();
  return entered || stopped_;
}

void Machine::take_exception(unsigned exc, uint32_t pc) {
  const uint32_t r0 = reg(UC_ARM_REG_R0), r1 = reg(UC_ARM_REG_R1), r2 = reg(UC_ARM_REG_R2), r3 = reg(UC_ARM_REG_R3);
  const uint32_t r12 = reg(UC_ARM_REG_R12), lr = reg(UC_ARM_REG_LR);
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR), sp = reg(UC_ARM_REG_SP);
  const uint32_t ipsr = xpsr & kIpsrMask;
  if (ipsr == 0 && (reg(UC_ARM_REG_CONTROL) & 2u)) {
    stop(StopKind::Unsupported, "exception entry with the process stack in use (CONTROL.SPSEL) at " + where(pc));
    return;
  }
  uint32_t frame = sp;
  uint32_t stacked_xpsr = xpsr;
  if (scs_->stack_align8() && (frame & 4u)) {
    frame -= 4;
    stacked_xpsr |= kXpsrAlign;
  }
  frame -= 32;
  if (frame < image_.statics_end() || frame < SRAM_BASE || frame + 32 > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::StackOverflow, std::string("stack overflow: the ") + exception_name(exc) + " frame at " +
                                      hex(frame) + " would overwrite the statics or leave SRAM, at " + where(pc),
         frame);
    return;
  }
  const uint32_t words[8] = {r0, r1, r2, r3, r12, lr, pc & ~1u, stacked_xpsr};
  // Straight into SRAM: no code runs from there, so no translated code needs dropping.
  std::memcpy(&sram_mem_[frame - SRAM_BASE], words, sizeof words);
  const uint32_t vector = read_word(scs_->vtor() + 4u * exc);
  if ((vector & 1u) == 0) {
    stop(StopKind::HardFault, std::string("HardFault: the vector of ") + exception_name(exc) + " (exception " +
                                  std::to_string(exc) + ") is " + hex(vector) + ", without the Thumb bit");
    return;
  }
  const uint32_t new_lr = ipsr != 0 ? EXC_RETURN_HANDLER : EXC_RETURN_THREAD_MSP;
  const uint32_t new_xpsr = (xpsr & 0xF800'0000u) | kXpsrT | exc;
  const uint32_t new_pc = vector | 1u;  // Thumb
  uc_reg_write(uc_, UC_ARM_REG_SP, &frame);
  uc_reg_write(uc_, UC_ARM_REG_LR, &new_lr);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &new_xpsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &new_pc);
  scs_->activate(exc);
  ++exceptions_;
  next_probe_ = instructions_ + kProbePeriod;  // handlers are short: probe them only if they run long
  if (cfg_.profile) contexts_.emplace_back();
}

void Machine::exception_return(uint32_t value) {
  const uint32_t exc_return = value | 1u;
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  const unsigned cur = xpsr & kIpsrMask;
  if (cur == 0 || !scs_->active(cur)) {
    stop(StopKind::HardFault, "HardFault: exception return " + hex(exc_return) + " with no active exception");
    return;
  }
  const uint32_t mode = exc_return & 0xFu;
  if (mode == 0xDu) {
    stop(StopKind::Unsupported, "exception return to the process stack (" + hex(exc_return) + ")");
    return;
  }
  if (mode != 0x1u && mode != 0x9u) {
    stop(StopKind::HardFault, "HardFault: invalid EXC_RETURN " + hex(exc_return));
    return;
  }
  const uint32_t sp = reg(UC_ARM_REG_SP);
  if (sp < SRAM_BASE || sp + 32 > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::HardFault, "HardFault: exception return with the stack pointer at " + hex(sp) + ", outside SRAM");
    return;
  }
  uint32_t w[8];
  std::memcpy(w, &sram_mem_[sp - SRAM_BASE], sizeof w);
  const uint32_t stacked_ipsr = w[7] & kIpsrMask;
  if ((mode == 0x9u) != (stacked_ipsr == 0)) {
    stop(StopKind::HardFault, "HardFault: EXC_RETURN " + hex(exc_return) + " does not match the stacked IPSR " +
                                  std::to_string(stacked_ipsr));
    return;
  }
  if ((w[7] & kXpsrT) == 0) {
    stop(StopKind::HardFault, "HardFault: the stacked xPSR " + hex(w[7]) + " returns to ARM state");
    return;
  }
  scs_->deactivate(cur);
  const uint32_t new_sp = sp + 32 + ((w[7] & kXpsrAlign) ? 4u : 0u);
  const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) uc_reg_write(uc_, regs[i], &w[i]);
  const uint32_t new_xpsr = w[7] & ~kXpsrAlign;
  const uint32_t new_pc = w[6] | 1u;  // Thumb
  uc_reg_write(uc_, UC_ARM_REG_SP, &new_sp);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &new_xpsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &new_pc);
  ++exceptions_;
  next_probe_ = instructions_;  // the interrupted wait resumes: look for idleness at once
  if (cfg_.profile && contexts_.size() > 1) contexts_.pop_back();
  update_irq_lines();
  // Tail-chaining: a pending exception goes in before the return target runs.
  service(w[6] & ~1u);
}

// ---- Hooks ----------------------------------------------------------------------------------

unsigned Machine::block_instructions(uint32_t address, uint32_t size) {
  const uint8_t *code = nullptr;
  uint32_t idx = 0;
  bool cached = false;
  if (in_flash(address)) {
    const uint32_t off = address & (FLASH_SIZE - 1u);
    idx = off / 2;
    if (block_size_[idx] == size && size != 0) return block_count_[idx];
    if (off + size > FLASH_SIZE) return size / 2;
    code = &flash_mem_[off];
    cached = true;
  } else if (address >= SRAM_BASE && address + size <= SRAM_BASE + SRAM_SIZE) {
    code = &sram_mem_[address - SRAM_BASE];
  } else {
    return std::max(1u, size / 2);
  }
  unsigned n = 0;
  for (uint32_t off = 0; off < size; ++n) {
    const uint16_t hw = static_cast<uint16_t>(code[off] | (code[off + 1] << 8));
    off += (hw >> 11) >= 0x1Du ? 4u : 2u;  // 0b11101, 0b11110, 0b11111: 32-bit encodings
  }
  if (cached && size <= 0xFFFFu) {
    block_size_[idx] = static_cast<uint16_t>(size);
    block_count_[idx] = static_cast<uint16_t>(n);
  }
  return n;
}

void Machine::read_probe_regs(uint32_t *out) const {
  static int ids[kProbeRegs] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI};
  void *ptrs[kProbeRegs];
  for (int i = 0; i < kProbeRegs; ++i) {
    out[i] = 0;
    ptrs[i] = &out[i];
  }
  uc_reg_read_batch(uc_, ids, ptrs, kProbeRegs);
}

void Machine::arm_probe(uint32_t address) {
  read_probe_regs(probe_regs_);
  const uint32_t sp = probe_regs_[13];
  if (sp < image_.statics_end() || sp > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::StackOverflow, "stack overflow: SP " + hex(sp) + " is below the end of the statics " +
                                      hex(image_.statics_end()) + ", at " + where(address),
         sp);
    return;
  }
  probe_armed_ = true;
  probe_address_ = address;
  probe_epoch_ = epoch();
  probe_misses_ = 0;
  next_probe_ = instructions_ + (instructions_ < near_peripheral_until_ ? kProbeRetry : kProbePeriod);
}

void Machine::on_block(uint32_t address, uint32_t size) {
  if (stopped_) {
    uc_emu_stop(uc_);
    return;
  }
  if (interrupted_) {
    uc_emu_stop(uc_);
    return;
  }
  // Before this block runs: events due, and exceptions now allowed, go in
  // here (an exception entry sends the CPU to its handler instead).
  if (cycles_ >= stop_cycle_ || want_service_ || (watch_masks_ && exec_allows_pending())) {
    if (service(address)) return;
  }
  block_pc_ = address;
  const unsigned n = block_instructions(address, size);
  cycles_ += n + kBranchRefill + (in_flash(address) ? flash_->latency() : 0u);
  instructions_ += n;
  if (cfg_.profile) profile_block(address, n);

  if (probe_armed_ && address == probe_address_) {
    uint32_t regs[kProbeRegs];
    read_probe_regs(regs);
    const uint64_t e = epoch();
    if (std::memcmp(regs, probe_regs_, sizeof regs) == 0 && e == probe_epoch_) {
      spin_detected(address);
    } else {
      std::memcpy(probe_regs_, regs, sizeof regs);
      probe_epoch_ = e;
      if (++probe_misses_ > 8) probe_armed_ = false;
    }
  } else if (instructions_ >= next_probe_) {
    arm_probe(address);
  }
}

void Machine::spin_detected(uint32_t address) {
  // The same block with the same registers and nothing changed anywhere: the
  // loop can only go on once some model's state moves by itself.
  probe_armed_ = false;
  next_probe_ = instructions_;
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  const uint32_t ipsr = reg(UC_ARM_REG_XPSR) & kIpsrMask;
  const bool masked = (reg(UC_ARM_REG_PRIMASK) & 1u) || (reg(UC_ARM_REG_FAULTMASK) & 1u);
  const uint32_t lr = reg(UC_ARM_REG_LR);
  if (ipsr >= EXC_NMI && ipsr <= EXC_USAGEFAULT) {
    stop(StopKind::HandlerLoop, std::string("endless loop in the ") + exception_name(ipsr) + " handler at " +
                                    where(address));
    return;
  }
  if (epoch() != probe_epoch_) return;  // a model caught up: not idle after all
  uint64_t wake = next_model_cycle();
  if (!masked) wake = std::min(wake, next_irq_cycle());
  if (wake == UINT64_MAX) {
    if (masked && ipsr == 0) {
      stop(StopKind::ErrorStop, "error stop, interrupts disabled: the CPU spins at " + where(address) +
                                    ", called from " + image_.describe(lr & ~1u));
    } else if (ipsr != 0) {
      stop(StopKind::HandlerLoop, std::string("endless loop in the handler of exception ") + std::to_string(ipsr) +
                                      " (" + exception_name(ipsr) + ") at " + where(address));
    } else {
      stop(StopKind::Hang, "hang: the CPU waits at " + where(address) + " and nothing can ever change");
    }
    return;
  }
  const uint64_t target = std::min(wake, limit_cycle_);
  if (target > cycles_) {
    idle_cycles_ += target - cycles_;
    cycles_ = target;
  }
}

uint64_t Machine::on_mmio_read(int index, uint32_t offset, unsigned size) {
  Region &r = regions_[static_cast<size_t>(index)];
  if (stopped_) return 0;
  if (r.gate != 0) {
    const uint32_t en = r.gate == 1 ? rcc_->apb1enr() : rcc_->apb2enr();
    if ((en & r.gate_bit) == 0) {
      if (!r.warned) {
        std::fprintf(stderr, "korvel-emu: warning: %.*s read with its clock off at %s (reads 0)\n",
                     static_cast<int>(r.model->name().size()), r.model->name().data(), where(block_pc_).c_str());
        r.warned = true;
      }
      return 0;
    }
  }
  uint32_t value = 0;
  AccessError err;
  if (!r.model->access(false, offset, size, value, now(), err)) {
    stop(err.kind == AccessError::Kind::Unclaimed ? StopKind::Unclaimed : StopKind::FaultingAccess,
         err.what + " (read at " + hex(r.base + offset) + ", in the block at " + where(block_pc_) + ")",
         r.base + offset);
    return 0;
  }
  if (r.model == rcc_.get()) rebase_clock();
  near_peripheral_until_ = instructions_ + kPeripheralWindow;
  return value;
}

void Machine::on_mmio_write(int index, uint32_t offset, unsigned size, uint32_t value) {
  Region &r = regions_[static_cast<size_t>(index)];
  if (stopped_) return;
  ++mmio_writes_;
  if (r.gate != 0) {
    const uint32_t en = r.gate == 1 ? rcc_->apb1enr() : rcc_->apb2enr();
    if ((en & r.gate_bit) == 0) {
      if (!r.warned) {
        std::fprintf(stderr, "korvel-emu: warning: %.*s written with its clock off at %s (write lost)\n",
                     static_cast<int>(r.model->name().size()), r.model->name().data(), where(block_pc_).c_str());
        r.warned = true;
      }
      return;
    }
  }
  AccessError err;
  if (!r.model->access(true, offset, size, value, now(), err)) {
    stop(err.kind == AccessError::Kind::Unclaimed ? StopKind::Unclaimed : StopKind::FaultingAccess,
         err.what + " (write of " + hex(value) + " at " + hex(r.base + offset) + ", in the block at " +
             where(block_pc_) + ")",
         r.base + offset);
    return;
  }
  if (r.model == rcc_.get()) rebase_clock();
  if (r.model == flash_.get()) check_clock_limits();
  // A write to a peripheral is mostly followed by a wait for its effect.
  next_probe_ = std::min(next_probe_, instructions_ + 4);
  near_peripheral_until_ = instructions_ + kPeripheralWindow;
  update_irq_lines();
  stop_cycle_ = next_stop_cycle();
  if (exec_allows_pending()) {
    want_service_ = true;  // taken at the next block
  } else if (r.model == scs_.get()) {
    const int exec_unmasked = scs_->execution_priority(false, false, 0);
    if (scs_->next_to_take(exec_unmasked) != 0) watch_masks_ = true;
  }
}

void Machine::on_interrupt(uint32_t intno) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  switch (intno) {
    case kExcpExceptionExit:
      exception_return(pc);
      return;
    case kExcpSwi: {
      const int exec = scs_->execution_priority(reg(UC_ARM_REG_PRIMASK) & 1u, reg(UC_ARM_REG_FAULTMASK) & 1u,
                                                reg(UC_ARM_REG_BASEPRI) & 0xFFu);
      if (scs_->group_priority(scs_->priority(EXC_SVCALL)) >= exec) {
        stop(StopKind::HardFault, "HardFault: SVC at " + where(pc) + " while SVCall cannot be taken");
        return;
      }
      scs_->set_pending(EXC_SVCALL);
      want_service_ = true;  // taken at the next block
      return;
    }
    default: {
      const uint32_t ipsr = reg(UC_ARM_REG_XPSR) & kIpsrMask;
      const bool locked = ipsr == EXC_HARDFAULT || ipsr == EXC_NMI;
      stop(locked ? StopKind::Lockup : StopKind::HardFault,
           std::string(locked ? "lock-up: " : "HardFault: ") + cpu_exception_name(intno) + " at " + where(pc));
      return;
    }
  }
}

void Machine::on_unaligned_peripheral(bool write, uint32_t address, int size) {
  stop(StopKind::FaultingAccess, "unaligned " + std::to_string(size * 8) + "-bit " + (write ? "write to " : "read from ") +
                                     "the peripheral register at " + hex(address) + " (in the block at " +
                                     where(block_pc_) + ")",
       address);
}

bool Machine::on_bad_access(int type, uint32_t address, int size) {
  const uint32_t pc = block_pc_;
  const std::string in_block = " (in the block at " + where(pc) + ")";
  switch (static_cast<uc_mem_type>(type)) {
    case UC_MEM_WRITE_PROT:
      stop(StopKind::FaultingAccess, "write to flash at " + hex(address) + in_block, address);
      break;
    case UC_MEM_FETCH_UNMAPPED:
      if (address >= 0xFFFF'FFF0u) {
        stop(StopKind::HardFault, "HardFault: branch to EXC_RETURN " + hex(address | 1u) +
                                      " outside an exception handler" + in_block, address);
      } else {
        stop(StopKind::Unclaimed, "instruction fetch from " + hex(address) + ", where nothing is mapped" + in_block,
             address);
      }
      break;
    case UC_MEM_FETCH_PROT:
      stop(StopKind::FaultingAccess, "instruction fetch from " + hex(address) + ", which is not executable" + in_block,
           address);
      break;
    default: {
      const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
      stop(StopKind::Unclaimed, std::to_string(size * 8) + "-bit " + (write ? "write to " : "read from ") +
                                    hex(address) + ", which no model claims" + in_block,
           address);
      break;
    }
  }
  return false;
}

// ---- Console, reports, resets ---------------------------------------------------------------

void Machine::on_console_byte(uint8_t byte) {
  console_.push_back(static_cast<char>(byte));
  if (cfg_.console) cfg_.console(byte);
  if (byte != '\n') {
    if (line_.size() < 256) line_.push_back(static_cast<char>(byte));
    return;
  }
  const bool report_end = line_.find("Temperature") != std::string::npos;
  line_.clear();
  if (!report_end) return;
  report_ends_.push_back(now());
  report_end_instr_.push_back(instructions_);
  if (cfg_.profile) {
    if (report_ends_.size() == 1) {
      prof_first_self_ = self_;
      prof_first_incl_ = inclusive_;
    }
    prof_last_self_ = self_;
    prof_last_incl_ = inclusive_;
  }
  if (cfg_.max_reports != 0 && report_ends_.size() >= cfg_.max_reports) {
    stop(StopKind::Limit, std::to_string(report_ends_.size()) + " reports complete");
  }
}

void Machine::peripheral_reset(uint32_t apb2, uint32_t apb1) {
  if (apb2 & RCC_APB2ENR_AFIOEN) afio_->reset();
  if (apb2 & RCC_APB2ENR_IOPAEN) gpioa_->reset();
  if (apb2 & RCC_APB2ENR_IOPBEN) gpiob_->reset();
  if (apb2 & RCC_APB2ENR_IOPCEN) gpioc_->reset();
  if (apb2 & RCC_APB2ENR_IOPDEN) gpiod_->reset();
  if (apb1 & RCC_APB1ENR_I2C1EN) i2c1_->reset();
  if (apb1 & RCC_APB1ENR_USART2EN) usart2_->reset();
  if (apb1 & RCC_APB1ENR_PWREN) pwr_->reset();
}

// ---- Profile ------------------------------------------------------------------------------------

void Machine::profile_block(uint32_t address, unsigned n) {
  uint32_t fid = 0;
  bool entry = false;
  if (in_flash(address)) {
    const uint32_t h = (address & (FLASH_SIZE - 1u)) / 2;
    fid = func_of_half_[h];
    entry = func_entry_[h];
  }
  self_[fid] += n;
  auto &stack = contexts_.back();
  while (!stack.empty() && stack.back().ret == address) stack.pop_back();
  if (entry) {
    const uint32_t sp = reg(UC_ARM_REG_SP);
    // A loop back to a function's first instruction is not a call.
    if (stack.empty() || stack.back().func != fid || stack.back().sp != sp) {
      stack.push_back({fid, reg(UC_ARM_REG_LR) & ~1u, sp});
    }
  }
  ++block_serial_;
  for (const Call &c : stack) {
    if (stamp_[c.func] != block_serial_) {
      stamp_[c.func] = block_serial_;
      inclusive_[c.func] += n;
    }
  }
  if (stamp_[fid] != block_serial_) {
    stamp_[fid] = block_serial_;
    inclusive_[fid] += n;
  }
}

std::vector<ProfileEntry> Machine::profile() const {
  std::vector<ProfileEntry> out;
  for (size_t i = 0; i < self_.size(); ++i) {
    if (self_[i] == 0 && inclusive_[i] == 0) continue;
    out.push_back({functions_[i] ? functions_[i]->name : "(outside any function)", self_[i], inclusive_[i]});
  }
  std::sort(out.begin(), out.end(), [](const ProfileEntry &a, const ProfileEntry &b) { return a.self > b.self; });
  return out;
}

std::vector<ProfileEntry> Machine::profile_per_report() const {
  std::vector<ProfileEntry> out;
  const size_t n = report_ends_.size();
  if (n < 2 || prof_first_self_.empty()) return out;
  for (size_t i = 0; i < self_.size(); ++i) {
    const uint64_t s = (prof_last_self_[i] - prof_first_self_[i]) / (n - 1);
    const uint64_t inc = (prof_last_incl_[i] - prof_first_incl_[i]) / (n - 1);
    if (s == 0 && inc == 0) continue;
    out.push_back({functions_[i] ? functions_[i]->name : "(outside any function)", s, inc});
  }
  std::sort(out.begin(), out.end(), [](const ProfileEntry &a, const ProfileEntry &b) { return a.self > b.self; });
  return out;
}

}  // namespace emu
