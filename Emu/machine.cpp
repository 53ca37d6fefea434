// The machine's glue around the CPU core: set-up and the mapping of the
// chip's table, the run loop, the block hook, the peripheral and bad-access
// hooks, the console and the stops. Exception entry and return are in
// exceptions.cpp, idle skipping in idle.cpp, profiling in profiler.cpp.
#include "machine.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cortex_m.h"
#include "report_text.h"

namespace emu {

using namespace stm32;

namespace {

void hook_intr(void *user, uint32_t intno) { static_cast<Machine *>(user)->on_interrupt(intno); }
void hook_code(void *user, uint32_t address, uint32_t size) {
  static_cast<Machine *>(user)->on_instruction(address, size);
}
bool hook_bad(void *user, BadAccess kind, uint32_t address, int size) {
  return static_cast<Machine *>(user)->on_bad_access(kind, address, size);
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------

Machine::Machine(const MachineConfig &cfg, const TestHooks &hooks)
    : cfg_(cfg),
      hooks_(hooks),
      image_(cfg.elf_path),
      watch_(cfg.limits) {
  board_ = std::make_unique<sim::Board>(cfg.board);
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
  sensor_bus_ = std::make_unique<SensorBus>(*board_, *rcc_, *afio_, *gpiob_);
  i2c1_ = std::make_unique<I2c1>(*sensor_bus_, [rcc] { return rcc->pclk1_hz(); });
  i2c1_->flags_never(hooks.i2c_flags_never, hooks.i2c_flags_never_from, hooks.i2c_flags_never_until);
  sensor_bus_->on_line_stop = [this] { i2c1_->stop_seen(); };
  sensor_bus_->on_lines = [this](bool scl_high, bool sda_high) { i2c1_->lines_seen(scl_high, sda_high); };
  if (cfg.board.faults.filter_busy) i2c1_->lock_filter();
  i2c1_->on_misuse = [this](const std::string &what) {
    stop(StopKind::RegisterMisuse, what + ", at " + where(block_pc_));
  };
  i2c1_->on_note = [this](const std::string &what) { board_->diagnostics().note(what + " at " + where(block_pc_)); };
  usart2_ = std::make_unique<Usart>([rcc] { return rcc->pclk1_hz(); }, cfg.board.faults.uart_stuck);
  scs_ = std::make_unique<SystemControl>();
  scs_->cycles_now = [this] { return clock_.cycles(); };
  scs_->current_exception = [this] { return reg(CpuReg::Xpsr) & kIpsrMask; };
  scs_->on_reset_request = [this] {
    stop(StopKind::ResetRequest, "the firmware asked for a system reset (AIRCR.SYSRESETREQ) at " + where(block_pc_));
  };
  usart2_->on_byte = [this](uint8_t b) { on_console_byte(b); };
  i2c1_->set_pin_events(cfg.i2c_pins);
  usart2_->set_pin_events(cfg.uart_pins);
  rcc_->on_peripheral_reset = [this](uint32_t apb2, uint32_t apb1) { peripheral_reset(apb2, apb1); };
  memory_map_ = stm32f103_memory_map({rcc_.get(), flash_.get(), pwr_.get(), afio_.get(), gpioa_.get(), gpiob_.get(),
                                      gpioc_.get(), gpiod_.get(), i2c1_.get(), usart2_.get(), scs_.get()});
  // The models' request lines go into the NVIC as the table wires them.
  for (const MemoryRegion &r : memory_map_) {
    if (r.kind != RegionKind::Registers) continue;
    models_.push_back(r.model);
    r.model->connect_irq_lines(scs_.get(), r.irqs);
  }

  // Every note of the board's diagnostics (the models' and the chips') is a
  // warning on standard error as it happens.
  board_->diagnostics().show_on_stderr("korvel-emu");
  if (cfg_.observe.bus) board_->set_trace(cfg_.observe.bus);
  if (cfg_.observe.answer || cfg_.record) {
    board_->set_answer_override([this](sim::BusEvent &ev) {
      if (cfg_.observe.answer) cfg_.observe.answer(ev);
      if (cfg_.record) recording_.add(ev);
    });
  }

  cpu_ = std::make_unique<UnicornEngine>(SRAM_BASE, SRAM_SIZE, cfg.fast_stores);
  map_memory();

  // Instruction counts per translated block, cached by its start in flash.
  block_count_.assign(FLASH_SIZE / 2, 0);
  block_size_.assign(FLASH_SIZE / 2, 0);
  block_effects_.assign(FLASH_SIZE / 2, 0);
  if (cfg_.profile) profiler_ = std::make_unique<Profiler>(image_);
  actions_ = cfg_.actions;
  std::stable_sort(actions_.begin(), actions_.end(),
                   [](const run::Action &a, const run::Action &b) { return a.at < b.at; });
  if (!actions_.empty()) next_action_ = actions_.front().at;
}

Machine::~Machine() {
  debugger_.reset();
  cpu_.reset();  // before the memory it maps
}

void Machine::map_memory() {
  flash_mem_.assign(FLASH_SIZE, 0xFF);
  sram_mem_.assign(SRAM_SIZE, kPaint);  // painted: the lowest byte changed is the stack's reach
  sysmem_.assign(kSystemMemorySize, 0);
  for (const Segment &seg : image_.segments()) {
    uint32_t a = seg.load_address;
    if (a < FLASH_SIZE) a += FLASH_BASE;
    if (a >= FLASH_BASE && a + seg.bytes.size() <= FLASH_BASE + FLASH_SIZE) {
      std::memcpy(&flash_mem_[a - FLASH_BASE], seg.bytes.data(), seg.bytes.size());
    } else if (a >= SRAM_BASE && a + seg.bytes.size() <= SRAM_BASE + SRAM_SIZE) {
      std::memcpy(&sram_mem_[a - SRAM_BASE], seg.bytes.data(), seg.bytes.size());
    } else {
      throw ImageError(image_.path() + ": a segment lies outside flash and SRAM (at " + hex(a) + ")");
    }
  }
  // System memory: flash size (KiB) and the unique ID.
  sysmem_[0x7E0] = 0x80;
  for (unsigned i = 0; i < 12; ++i) sysmem_[0x7E8 + i] = static_cast<uint8_t>(0x30 + i);
  auto check = [&](const std::string &error, std::string_view what) {
    if (!error.empty()) throw std::runtime_error("memory map: " + std::string(what) + ": " + error);
  };
  // Unicorn 2.0.1 takes every store to RAM through its check for translated
  // code on the page (unless the store path is fast, store_path.h), which does
  // much more (allocating as it goes) where the engine keeps page records near
  // pages holding code: SRAM comes first in the engine's own RAM numbering (the
  // table's first region), and a spacer, dropped again once the memory is
  // mapped, puts flash a page-record table (1,024 pages) away from it.
  constexpr uint32_t kSpacerAt = 0x6000'0000u;  // the external memory controller's range: nothing there
  constexpr uint32_t kSpacerSize = 1024u * 1024u;
  bool spacer = false;
  for (const MemoryRegion &r : memory_map_) {
    switch (r.kind) {
      case RegionKind::Sram:
        check(cpu_->map_host(r.base, r.size, kMemAll, sram_mem_.data()), r.name);
        check(cpu_->map_zeroed(kSpacerAt, kSpacerSize, kMemRead), "spacer");
        spacer = true;
        break;
      case RegionKind::Flash:
      case RegionKind::FlashAlias:
        check(cpu_->map_host(r.base, r.size, kMemRead | kMemExec, flash_mem_.data()), r.name);
        break;
      case RegionKind::SystemMemory:
        check(cpu_->map_host(r.base, r.size, kMemRead, sysmem_.data()), r.name);
        break;
      case RegionKind::Registers:
        regions_.push_back(Region{this, static_cast<int>(regions_.size()), r.base, r.size, r.model, r.gate,
                                  r.gate_bit, false});
        break;
    }
  }
  if (spacer) check(cpu_->unmap(kSpacerAt, kSpacerSize), "spacer");
  for (Region &r : regions_) {
    check(cpu_->map_mmio<Region, &Region::read, &Region::write>(r.base, r.size, &r), r.model->name());
  }

  const auto check_hook = [](CpuEngine::HookId id, std::string_view what) {
    if (id == 0) throw std::runtime_error("memory map: " + std::string(what) + ": refused by the CPU engine");
  };
  check_hook(cpu_->add_block_hook<Machine, &Machine::on_block>(this), "block hook");
  check_hook(cpu_->add_interrupt_hook(hook_intr, this), "interrupt hook");
  check_hook(cpu_->add_bad_access_hook(hook_bad, this), "access hook");
  // No memory hook: any one sends every load and store through the CPU
  // engine's slow path. Unaligned peripheral accesses are told from the
  // instructions instead (unaligned_peripheral).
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
  cpu_->set_reg(CpuReg::Xpsr, xpsr);
  cpu_->set_reg(CpuReg::Sp, sp);
  cpu_->set_reg(CpuReg::Lr, 0xFFFF'FFFFu);
  cpu_->set_reg(CpuReg::Pc, pc & ~1u);
  update_limit_cycle();
}

// ---- Registers and memory -------------------------------------------------------------

uint32_t Machine::pc() const { return reg(CpuReg::Pc); }
uint32_t Machine::sp() const { return reg(CpuReg::Sp); }
uint32_t Machine::gpr(unsigned n) const {
  return n < 13 ? reg(static_cast<CpuReg>(static_cast<unsigned>(CpuReg::R0) + n)) : 0u;
}
bool Machine::interrupts_masked() const { return (reg(CpuReg::Primask) & 1u) != 0u; }

uint32_t Machine::read_word(uint32_t address) const {
  uint32_t v = 0;
  if (in_flash(address) && (address & (FLASH_SIZE - 1u)) + 4 <= FLASH_SIZE) {
    std::memcpy(&v, &flash_mem_[address & (FLASH_SIZE - 1u)], 4);
  } else if (address >= SRAM_BASE && address + 4 <= SRAM_BASE + SRAM_SIZE) {
    std::memcpy(&v, &sram_mem_[address - SRAM_BASE], 4);
  } else {
    cpu_->read_memory(address, &v, 4);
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

std::string Machine::where(uint32_t pc) const { return "PC " + hex(pc) + " (" + image_.describe(pc) + ")"; }

// Scans upward from the end of the static data for the first word that no longer holds the paint,
// which is the deepest point the stack has reached. With the statics' end unknown it returns the
// stack top, meaning no use measured. A stack word that happens to equal the paint pattern counts
// as untouched.
uint32_t Machine::stack_lowest() const {
  if (!image_.statics_known()) return stack_top_;
  // Rounded up to a word: statics ending at 0x2000'0102 make the scan start at 0x2000'0104.
  uint32_t a = (image_.statics_end() + 3u) & ~3u;
  for (; a + 4 <= stack_top_; a += 4) {
    uint32_t w;
    std::memcpy(&w, &sram_mem_[a - SRAM_BASE], 4);
    // This pattern has to stay equal to four kPaint bytes, or the scan would end at its first
    // word.
    if (w != 0xA5A5'A5A5u) break;
  }
  return a;
}

// ---- Time -------------------------------------------------------------------------------

Nanos Machine::now() const { return clock_.now(); }

void Machine::rebase_clock() {
  if (!clock_.set_hz(rcc_->hclk_hz())) return;
  update_limit_cycle();
  check_clock_limits();
}

// Runs when HCLK changes and after each successful write to the flash interface, so both wrong
// orders are caught: speeding up before adding wait states, and removing wait states while still
// fast.
void Machine::check_clock_limits() {
  const uint32_t sys = rcc_->sysclk_hz();
  const uint32_t mhz = sys / 1'000'000u;
  if (sys > stm32::RCC_SYSCLK_MAX_HZ) {
    stop(StopKind::Misuse,
         "system clock " + std::to_string(mhz) + " MHz is above the chip's 72 MHz, at " + where(block_pc_));
  } else if (rcc_->pclk1_hz() > stm32::RCC_PCLK1_MAX_HZ) {
    stop(StopKind::Misuse, "APB1 clock " + std::to_string(rcc_->pclk1_hz() / 1'000'000u) +
                               " MHz is above the chip's 36 MHz, at " + where(block_pc_));
  } else {
    // Two wait states cover everything above FLASH_LATENCY1_MAX_HZ, because speeds beyond the
    // chip's maximum have already gone to the first branch. More wait states than needed are
    // accepted.
    const uint32_t needed = sys <= stm32::FLASH_LATENCY0_MAX_HZ ? 0u : sys <= stm32::FLASH_LATENCY1_MAX_HZ ? 1u : 2u;
    if (flash_->latency() < needed) {
      stop(StopKind::Misuse, "flash latency " + std::to_string(flash_->latency()) + " wait states is too few for " +
                                 std::to_string(mhz) + " MHz (needs " + std::to_string(needed) + "), at " +
                                 where(block_pc_));
    }
  }
}

// The time limit, with a report limit the time at which reports have
// stopped coming for run::kReportStallLimit, and the next action's time.
void Machine::update_limit_cycle() {
  limit_cycle_ = UINT64_MAX;
  if (cfg_.limits.time != 0) limit_cycle_ = clock_.cycle_of(cfg_.limits.time);
  limit_cycle_ = std::min(limit_cycle_, clock_.cycle_of(watch_.stall_deadline()));
  limit_cycle_ = std::min(limit_cycle_, clock_.cycle_of(next_action_));
}

// The actions due by now, in time order, between two blocks of the firmware.
void Machine::take_due_actions() {
  while (next_action_ != kNever && clock_.cycles() >= clock_.cycle_of(next_action_)) {
    const run::Action &a = actions_[next_action_index_++];
    next_action_ = next_action_index_ < actions_.size() ? actions_[next_action_index_].at : kNever;
    board_->advance_to(now());  // the action sees the board at its time
    if (a.act) a.act(*board_);
  }
  update_limit_cycle();
}

// The earliest cycle at which on_block has to call service for a timed reason. Until then a single
// comparison per block is enough.
uint64_t Machine::next_stop_cycle() const { return std::min(limit_cycle_, next_irq_cycle()); }

// ---- Stops ------------------------------------------------------------------------------

void Machine::stop(StopKind kind, std::string message, uint32_t address) {
  if (stopped_) return;
  stopped_ = true;
  stop_info_.kind = kind;
  const std::string kind_name = to_string(kind);
  const bool named = message.rfind(kind_name, 0) == 0 || run::ended_as_asked(kind) || kind == StopKind::HardFault ||
                     kind == StopKind::Lockup;
  stop_info_.message = named ? std::move(message) : kind_name + ": " + message;
  stop_info_.pc = block_pc_;
  stop_info_.address = address;
  if (cpu_ != nullptr) cpu_->stop();
}

void Machine::interrupt() {
  interrupted_ = true;
  if (cpu_ != nullptr) cpu_->stop();
}

// ---- The run ------------------------------------------------------------------------------

StopInfo Machine::run() {
  reset_core();
  wall_start_ = std::chrono::steady_clock::now();
  execute(false);
  if (run::ended_as_asked(stop_info_.kind) && stop_info_.message.empty()) stop_info_.message = "limit reached";
  return stop_info_;
}

void Machine::execute(bool step) {
  while (!stopped_) {
    // Exceptions are entered and left inside the hooks while the CPU runs;
    // this loop only starts it, and starts it again after a stop request
    // that did not end the run (a mask opening, an interrupt from the user).
    uint32_t pc = reg(CpuReg::Pc);
    if (service(pc)) pc = reg(CpuReg::Pc);
    if (stopped_) break;
    if (divide_hook_wanted_ && !divide_hook_installed_) {
      if (cpu_->add_code_hook(1, 0, hook_code, this) != 0) {
        cpu_->flush(0, 0xFFFF'FFFFull);  // blocks translated before go through the hook too
        divide_hook_installed_ = true;
      }
    }
    block_pc_ = pc;
    const EngineRun e = cpu_->run(pc | 1u, step ? 1u : 0u);
    if (stopped_) break;
    if (e.stop != EngineStop::Asked) {
      const uint32_t at = reg(CpuReg::Pc);
      const bool locked =
          (reg(CpuReg::Xpsr) & kIpsrMask) == EXC_HARDFAULT || (reg(CpuReg::Xpsr) & kIpsrMask) == EXC_NMI;
      switch (e.stop) {
        case EngineStop::Unaligned:
          stop(StopKind::FaultingAccess, std::string("unaligned access at ") + where(at));
          break;
        case EngineStop::InvalidInstruction: {
          const bool arm_state = (reg(CpuReg::Xpsr) & kXpsrT) == 0;
          stop(locked ? StopKind::Lockup : StopKind::HardFault,
               std::string(locked ? "lock-up: " : "HardFault: ") +
                   (arm_state ? "invalid state (execution at an ARM-state address)" : "undefined instruction") +
                   " at " + where(at));
          break;
        }
        case EngineStop::Asked:
        case EngineStop::Other:
          stop(locked ? StopKind::Lockup : StopKind::HardFault,
               std::string(locked ? "lock-up: " : "HardFault: ") + e.message + " at " + where(at));
          break;
      }
      break;
    }
    if (interrupted_) stop(StopKind::Interrupted, "interrupted");
    const bool halted = debugger_ && debugger_->halt_pending();
    if (halted && !stopped_) {
      cpu_->set_reg(CpuReg::Pc, debugger_->halt_pc() | 1u);  // bit 0 keeps the engine in Thumb state
    }
    if (halted || step) break;
  }
}

// Holds virtual time back to real time. With 120 ms simulated in 100 ms it sleeps 20 ms; leads of
// 5 ms or less are left to build up, since such short sleeps are imprecise. When the simulation is
// behind it does nothing.
void Machine::pace() {
  const auto ahead = std::chrono::nanoseconds(now()) - (std::chrono::steady_clock::now() - wall_start_);
  if (ahead > std::chrono::milliseconds(5)) std::this_thread::sleep_for(ahead);
}

// ---- Hooks ----------------------------------------------------------------------------------

unsigned Machine::block_instructions(uint32_t address, uint32_t size) {
  const uint8_t *code = nullptr;
  uint32_t idx = 0;
  bool cached = false;
  if (in_flash(address)) {
    const uint32_t off = address & (FLASH_SIZE - 1u);
    idx = off / 2;
    if (block_size_[idx] == size && size != 0) {
      block_effects_now_ = block_effects_[idx];
      return block_count_[idx];
    }
    block_effects_now_ = kWritesMemory | kWritesMasks;
    if (off + size > FLASH_SIZE) return size / 2;
    code = &flash_mem_[off];
    cached = true;
  } else if (address >= SRAM_BASE && address + size <= SRAM_BASE + SRAM_SIZE) {
    code = &sram_mem_[address - SRAM_BASE];
  } else {
    block_effects_now_ = kWritesMemory | kWritesMasks;
    return std::max(1u, size / 2);
  }
  unsigned n = 0;
  for (uint32_t off = 0; off < size; ++n) {
    const uint16_t hw = static_cast<uint16_t>(code[off] | (code[off + 1] << 8));
    off += (hw >> 11) >= 0x1Du ? 4u : 2u;  // 0b11101, 0b11110, 0b11111: 32-bit encodings
  }
  const ThumbEffects e = thumb_effects(code, size);
  block_effects_now_ = static_cast<uint8_t>((e.writes_memory ? kWritesMemory : 0u) | (e.writes_masks ? kWritesMasks : 0u));
  if (cached && size <= 0xFFFFu) {
    block_size_[idx] = static_cast<uint16_t>(size);
    block_count_[idx] = static_cast<uint16_t>(n);
    block_effects_[idx] = block_effects_now_;
  }
  return n;
}

void Machine::on_block(uint32_t address, uint32_t size) {
  if (stopped_) {
    cpu_->stop();
    return;
  }
  if (interrupted_) {
    cpu_->stop();
    return;
  }
  if (debugger_) {
    if (debugger_->at_block(address)) return;
    if (debugger_->resumes_inside(address)) {
      block_pc_ = address;
      block_bytes_ = size;
      return;
    }
  }
  // Before this block runs: events due, and exceptions now allowed, go in
  // here (an exception entry sends the CPU to its handler instead).
  if (clock_.cycles() >= stop_cycle_ || want_service_ || (watch_masks_ && exec_allows_pending())) {
    if (service(address)) return;
  }
  if (reception_interrupt_due_) take_reception_interrupt();
  block_pc_ = address;
  block_bytes_ = size;
  const unsigned n = block_instructions(address, size);
  const auto cycles = static_cast<unsigned>(n + kBranchRefill + (in_flash(address) ? flash_->latency() : 0u));
  clock_.add(cycles);
  block_cycles_ = cycles;
  instructions_ += n;
  if (profiler_) {
    const bool entry = profiler_->is_entry(address);
    profiler_->block(address, n, cycles, entry ? sp() : 0u, entry ? reg(CpuReg::Lr) : 0u);
  }

  if (!debugger_ || !debugger_->stepping()) idle_probe(address);
  // What an armed probe compares but has not copied yet is copied before a
  // block that may change it runs; until then it is as the probe found it.
  if (probe_armed_ && (block_effects_now_ & ~probe_taken_) != 0) take_probe_state();
}

bool Machine::clocked(const Region &r) const {
  switch (r.gate) {
    case ClockGate::Always: return true;
    case ClockGate::Apb1: return (rcc_->apb1enr() & r.gate_bit) != 0;
    case ClockGate::Apb2: return (rcc_->apb2enr() & r.gate_bit) != 0;
  }
  return true;
}

uint64_t Machine::on_mmio_read(int index, uint32_t offset, unsigned size) {
  Region &r = regions_[static_cast<size_t>(index)];
  last_access_cycle_ = clock_.cycles();
  if (stopped_ || unaligned_peripheral(false, r.base + offset, size)) return 0;
  if (!clocked(r)) {
    if (!r.warned) {
      board_->diagnostics().note(std::string(r.model->name()) + " read with its clock off at " + where(block_pc_) +
                                 " (reads 0)");
      r.warned = true;
    }
    return 0;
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
  if (hooks_.interrupt_at_reception != 0 && r.model == i2c1_.get() && i2c1_->receptions_started() != receptions_seen_) {
    receptions_seen_ = i2c1_->receptions_started();
    reception_interrupt_due_ = true;
    take_reception_interrupt();
  }
  return value;
}

// The test's interrupt: its handler's time passes before the next
// instruction, unless PRIMASK holds it back.
void Machine::take_reception_interrupt() {
  if (interrupts_masked()) return;
  reception_interrupt_due_ = false;
  ++reception_interrupts_;
  const uint64_t ns = hooks_.interrupt_at_reception;
  clock_.add(clock_.cycles_in(ns));
}

void Machine::on_mmio_write(int index, uint32_t offset, unsigned size, uint32_t value) {
  Region &r = regions_[static_cast<size_t>(index)];
  last_access_cycle_ = clock_.cycles();
  if (stopped_ || unaligned_peripheral(true, r.base + offset, size)) return;
  ++mmio_writes_;
  if (!clocked(r)) {
    if (!r.warned) {
      board_->diagnostics().note(std::string(r.model->name()) + " written with its clock off at " + where(block_pc_) +
                                 " (write lost)");
      r.warned = true;
    }
    return;
  }
  // I2C1 latches BUSY when it gets its clock while a line is low.
  const bool i2c1_was_clocked = (rcc_->apb1enr() & RCC_APB1ENR_I2C1EN) != 0u;
  const bool line_low_before = r.model == rcc_.get() && !i2c1_was_clocked && sensor_bus_->busy(now());
  AccessError err;
  if (!r.model->access(true, offset, size, value, now(), err)) {
    stop(err.kind == AccessError::Kind::Unclaimed ? StopKind::Unclaimed : StopKind::FaultingAccess,
         err.what + " (write of " + hex(value) + " at " + hex(r.base + offset) + ", in the block at " +
             where(block_pc_) + ")",
         r.base + offset);
    return;
  }
  if (r.model == rcc_.get()) {
    rebase_clock();
    if (!i2c1_was_clocked && (rcc_->apb1enr() & RCC_APB1ENR_I2C1EN) != 0u) {
      i2c1_->clock_enabled(line_low_before, now());
    }
  }
  if (r.model == flash_.get()) check_clock_limits();
  if (r.model == scs_.get() && scs_->divide_by_zero_traps() && !divide_hook_installed_) {
    divide_hook_wanted_ = true;
    cpu_->stop();  // the hook goes in between runs of the engine
  }
  stop_cycle_ = next_stop_cycle();
  if (exec_allows_pending()) {
    want_service_ = true;  // taken at the next block
  } else if (r.model == scs_.get()) {
    const int exec_unmasked = scs_->execution_priority(false, false, 0);
    if (scs_->next_to_take(exec_unmasked) != 0) watch_masks_ = true;
  }
}

// With CCR.DIV_0_TRP set, SDIV or UDIV by zero is a UsageFault; the
// UsageFault handler is not modelled, so it ends the run as a HardFault does.
void Machine::on_instruction(uint32_t address, uint32_t size) {
  if (size != 4 || stopped_) return;
  uint16_t hw[2];
  if (!cpu_->read_memory(address, hw, sizeof hw)) return;
  // T1 encodings: SDIV 1111 1011 1001 nnnn / 1111 dddd 1111 mmmm, UDIV 1111 1011 1011 ...
  const bool divide = ((hw[0] & 0xFFF0u) == 0xFB90u || (hw[0] & 0xFFF0u) == 0xFBB0u) && (hw[1] & 0xF0F0u) == 0xF0F0u;
  const unsigned rm = hw[1] & 0xFu;
  if (!divide || rm > 12 || gpr(rm) != 0 || !scs_->divide_by_zero_traps()) return;
  stop(StopKind::HardFault,
       "HardFault: division by zero with CCR.DIV_0_TRP set (a UsageFault, escalated) at " + where(address));
}

// Peripheral registers take naturally aligned accesses only. The CPU engine
// splits an unaligned access into the aligned words (halfwords) around it, or
// into bytes for a store, before a model sees it; the instructions of the
// block making the access tell such a part from an access of its own.
bool Machine::unaligned_peripheral(bool write, uint32_t address, unsigned size) {
  if (current_accesses_ == nullptr || block_pc_ != accesses_pc_ || block_bytes_ != accesses_bytes_) {
    const uint64_t key = (static_cast<uint64_t>(block_pc_) << 32) | block_bytes_;
    const bool in_rom = in_flash(block_pc_);
    auto it = in_rom ? block_accesses_.find(key) : block_accesses_.end();
    if (it == block_accesses_.end()) {
      std::vector<uint8_t> code(block_bytes_);
      if (!debug_read(block_pc_, code.data(), code.size())) code.clear();
      std::vector<ThumbAccess> decoded = thumb_accesses(code.data(), static_cast<uint32_t>(code.size()));
      if (in_rom) {
        it = block_accesses_.emplace(key, std::move(decoded)).first;
      } else {
        other_accesses_ = std::move(decoded);
      }
    }
    current_accesses_ = in_rom ? &it->second : &other_accesses_;
    accesses_pc_ = block_pc_;
    accesses_bytes_ = block_bytes_;
  }
  const std::vector<ThumbAccess> &accesses = *current_accesses_;
  if (!in_flash(block_pc_)) current_accesses_ = nullptr;  // code outside flash may change: decoded each time
  const auto value_of = [this](unsigned n) { return n < 13 ? gpr(n) : n == 13 ? sp() : reg(CpuReg::Lr); };
  const ThumbAccess *a = unaligned_source(accesses, address, size, write, value_of);
  if (a == nullptr) return false;
  const uint32_t at = a->address(value_of);
  stop(StopKind::FaultingAccess,
       "unaligned " + std::to_string(a->size * 8) + "-bit " + (write ? "write to " : "read from ") +
           "the peripheral register at " + hex(at) + " (in the block at " + where(block_pc_) + ")",
       at);
  return true;
}

bool Machine::on_bad_access(BadAccess type, uint32_t address, int size) {
  const uint32_t pc = block_pc_;
  const std::string in_block = " (in the block at " + where(pc) + ")";
  switch (type) {
    case BadAccess::WriteProtected:
      stop(StopKind::FaultingAccess, "write to flash at " + hex(address) + in_block, address);
      break;
    case BadAccess::FetchUnmapped:
      if (address >= 0xFFFF'FFF0u) {
        stop(StopKind::HardFault,
             "HardFault: branch to EXC_RETURN " + hex(address | 1u) + " outside an exception handler" + in_block,
             address);
      } else {
        stop(StopKind::Unclaimed, "instruction fetch from " + hex(address) + ", where nothing is mapped" + in_block,
             address);
      }
      break;
    case BadAccess::FetchProtected:
      stop(StopKind::FaultingAccess, "instruction fetch from " + hex(address) + ", which is not executable" + in_block,
           address);
      break;
    default: {
      const bool write = type == BadAccess::WriteUnmapped || type == BadAccess::WriteProtected;
      stop(StopKind::Unclaimed,
           std::to_string(size * 8) + "-bit " + (write ? "write to " : "read from ") + hex(address) +
               ", which no model claims" + in_block,
           address);
      break;
    }
  }
  return false;
}

// ---- Console, reports, resets ---------------------------------------------------------------

void Machine::on_console_byte(uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (cfg_.keep_history) console_.push_back(c);
  if (cfg_.observe.console) cfg_.observe.console(c);
  switch (watch_.byte(c)) {
    case run::ReportWatcher::Step::None: return;
    case run::ReportWatcher::Step::Began: watch_.began(now(), board_->truth_at(now())); return;
    case run::ReportWatcher::Step::Ended: break;
  }
  const run::ReportMark &mark = watch_.ended(now());
  if (cfg_.keep_history) report_ends_.push_back(mark.end);
  if (watch_.reports() == 1) first_report_instr_ = instructions_;
  last_report_instr_ = instructions_;
  if (profiler_) profiler_->report_end(watch_.reports());
  if (cfg_.observe.report) cfg_.observe.report(mark);
  if (watch_.report_limit_reached()) {
    stop(StopKind::ReportLimit, std::to_string(watch_.reports()) + " reports complete");
  }
  update_limit_cycle();
  stop_cycle_ = next_stop_cycle();
}

// The enable bits' names serve for the reset masks because the STM32F1 places each peripheral at
// the same bit in both registers. One write may reset several, so every bit is tested on its own.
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

}  // namespace emu
