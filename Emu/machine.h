// The emulated board: a Cortex-M3 (Unicorn) running the firmware image, with
// the STM32F103xB's memory map, the register models of the peripherals the
// firmware uses, the exception machinery Unicorn leaves out (entry, return,
// priorities, masking), virtual time, and the simulated sensor board on I2C1.
//
// Time: every executed instruction takes one core clock cycle; the start of
// every translated block (a taken branch, or the instruction after a
// conditional one) adds a pipeline refill of kBranchRefill cycles plus the
// flash wait states (FLASH_ACR LATENCY) when the code runs from flash. Time in
// ns follows from the cycle count at the current HCLK.
//
// Waiting: a loop that comes back to the same block with the same core
// registers, masks, statics and stack, and no peripheral write, exception or
// model change in between, repeats itself exactly until some model's next
// event or the next interrupt. The passes that end before either are skipped
// at once (idle.cpp): waiting costs no wall-clock time, and every later access
// happens at the cycle it would have happened at had every pass run. A wait
// that nothing can ever end is a stop (error stop, handler loop, hang).
//
// Exceptions are taken at block boundaries; the stacked return address is the
// first instruction of the block not yet executed.
//
// Simplifications:
// - Faults are not vectored to the firmware's handlers: a fault (undefined
//   instruction, invalid state, bad exception return, SVC while masked) ends
//   the run as a HardFault, or as a lock-up inside the NMI or HardFault
//   handler; the firmware's fault handlers are endless loops anyway.
// - Accesses no model claims and faulting accesses end the run at once; the
//   PC given is the first instruction of the block that made the access.
// - The alignment fault of an unaligned LDM/STM/LDRD/STRD is not raised
//   (Unicorn does not raise it); unaligned peripheral accesses are caught
//   (told from the instructions of the block making them).
// - Main stack only: an exception with the process stack in use ends the run
//   as unsupported. No MPU, no bit-band aliases, no debug blocks (DBGMCU),
//   no sleep (WFI/WFE), no tail-chaining or late-arrival timing: entry and
//   return take no cycles of their own.
// - Unclocked peripherals (RCC enable bit clear) ignore writes and read 0,
//   with one note per peripheral in the board's diagnostics, which are
//   warnings on standard error.
//
// Where things are: machine.cpp (set-up, the run loop, the block hook, the
// peripheral and bad-access hooks, the console and the stops), memory_map.cpp
// (the chip as one table: memory, register blocks, clock gates, interrupt
// inputs), virtual_clock.h (cycles and their times), exceptions.cpp
// (exception entry and return), idle.cpp (idle skipping and endless loops),
// cpu_engine.h (what the machine asks of the CPU engine), unicorn_engine.cpp
// (that engine on Unicorn), store_path.cpp (the Unicorn engine's store
// path), profiler.cpp (instructions
// per function), debug.cpp (the machine under a debugger: resuming, debugger
// reads and writes, reset), debugger.h (the debugger's halts, breakpoints,
// watchpoints and steps), thumb_access.cpp (what the load and store encodings
// access and change), test_hooks.h (what only the tests ask of the board);
// the GDB remote protocol over it is in gdb/.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "afio.h"
#include "board.h"
#include "bus_recording.h"
#include "debugger.h"
#include "elf_image.h"
#include "flash_interface.h"
#include "gpio.h"
#include "i2c1.h"
#include "memory_map.h"
#include "profiler.h"
#include "pwr.h"
#include "rcc.h"
#include "report_watcher.h"
#include "sensor_bus.h"
#include "system_control.h"
#include "test_hooks.h"
#include "thumb_access.h"
#include "unicorn_engine.h"
#include "usart.h"
#include "virtual_clock.h"

namespace emu {

// Why a run ended: the end reasons every board shares (run.h), the
// emulator's own stops among them; run::exit_status gives the program's
// exit status.
using StopKind = run::EndReason;

struct StopInfo {
  StopKind kind = StopKind::Interrupted;  // a run not stopped yet, or ended by the debugger
  std::string message;                    // one line
  uint32_t pc = 0;
  uint32_t address = 0;
  run::End end() const { return {kind, message}; }
};

// The emulated board's run: the run's setup (run.h: the world, limits,
// observers and actions; each console byte as the USART sends it) and what
// only the emulator offers.
struct MachineConfig : run::Setup {
  std::string elf_path;
  bool profile = false;                // instructions and cycles per function
  bool record = false;                 // keep every bus answer (recording())
  I2cPinEvents *i2c_pins = nullptr;    // watches SCL and SDA (waveform)
  UartPinEvents *uart_pins = nullptr;  // watches TX
  bool keep_history = true;            // keep the console bytes and report ends (console(), report_ends())
  // The CPU engine's store path made fast where it can be (store_path.h);
  // false, or KORVEL_EMU_STORE_FIX=off in the environment, leaves it as it is.
  bool fast_stores = true;
};

class Machine {
 public:
  static constexpr uint64_t kBranchRefill = 2;

  // Loads the image and builds the board; throws std::runtime_error.
  explicit Machine(const MachineConfig &cfg, const TestHooks &hooks = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Runs from reset until a limit or a stop; may be called once.
  StopInfo run();

  // ---- A debugger's control (debug.cpp, debugger.h) ------------------------------
  // With a debugger the run goes in steps: start() (the core halted at the
  // reset vector), then resume() until something halts it. Virtual time
  // stands still while halted; pacing picks up from where it stood.
  using Halt = Debugger::Halt;
  using WatchKind = Debugger::WatchKind;
  using HaltInfo = Debugger::HaltInfo;
  void start();
  // Runs (one instruction if step) until the run stops, a breakpoint or
  // watchpoint is hit, or poll() returns true (asked every kPollBlocks blocks).
  HaltInfo resume(bool step, const std::function<bool()> &poll);
  static constexpr uint32_t kPollBlocks = Debugger::kPollBlocks;
  bool stopped() const { return stopped_; }
  // Memory as the debugger sees it: flash, SRAM, system memory, and the
  // peripheral registers through their models without side effects. Writes
  // go to flash too (loading an image). false if some byte is not there.
  bool debug_read(uint32_t address, uint8_t *out, size_t n) const;
  bool debug_write(uint32_t address, const uint8_t *in, size_t n);
  void set_reg(CpuReg r, uint32_t value);
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  bool add_watchpoint(WatchKind kind, uint32_t address, uint32_t length);
  bool remove_watchpoint(WatchKind kind, uint32_t address, uint32_t length);
  // A system reset, as by the reset pin: core and peripherals back to their
  // reset state, SRAM kept; the board's sensors and world keep theirs.
  void reset_system();
  // Asks a running machine to stop at the next block (from a signal handler).
  void interrupt();

  // After (or during) a run.
  Nanos now() const;
  uint64_t cycles() const { return clock_.cycles(); }
  uint64_t instructions() const { return instructions_; }
  uint64_t idle_cycles() const { return idle_cycles_; }
  uint64_t reports() const { return watch_.reports(); }
  uint64_t reception_interrupts() const { return reception_interrupts_; }  // taken (TestHooks)
  // Instructions from the end of the first report to the end of the last.
  uint64_t instructions_between_reports() const { return last_report_instr_ - first_report_instr_; }
  // Kept only with keep_history.
  const std::vector<Nanos> &report_ends() const { return report_ends_; }
  const std::string &console() const { return console_; }
  const sim::BusRecording &recording() const { return recording_; }

  // Stack use: the lowest address written below the initial stack pointer
  // (painted-memory check) and the bytes that makes.
  uint32_t stack_top() const { return stack_top_; }
  uint32_t stack_lowest() const;
  uint32_t stack_high_water() const { return stack_top_ - stack_lowest(); }
  // False when the image does not say where the statics end (no usable
  // section headers): the high-water mark then means nothing.
  bool stack_measured() const { return image_.statics_known(); }
  // What the image lacks for some of the emulator's features, one line each.
  const std::vector<std::string> &image_warnings() const { return image_.warnings(); }
  uint32_t statics_end() const { return image_.statics_end(); }

  // Per function over the whole run (profile on); sorted by self count.
  std::vector<ProfileEntry> profile() const { return profiler_ ? profiler_->whole_run() : std::vector<ProfileEntry>{}; }
  // Per function per report cycle, between the end of the first report and
  // the end of the last (profile on; empty with fewer than two reports).
  std::vector<ProfileEntry> profile_per_report() const {
    return profiler_ ? profiler_->per_report(watch_.reports()) : std::vector<ProfileEntry>{};
  }
  const ElfImage &image() const { return image_; }
  uint32_t core_clock_hz() const { return clock_.hz(); }  // the clock the core runs at now
  StopInfo stop_info() const { return stop_info_; }

  // The models, for checks.
  const Rcc &rcc() const { return *rcc_; }
  const FlashInterface &flash() const { return *flash_; }
  const Afio &afio() const { return *afio_; }
  const GpioPort &gpio(char port) const;
  const I2c1 &i2c1() const { return *i2c1_; }
  const Usart &usart2() const { return *usart2_; }
  const SystemControl &scs() const { return *scs_; }
  const StorePath &store_path() const { return cpu_->store_path(); }
  sim::Board &board() { return *board_; }
  // Core registers (valid while stopped).
  uint32_t reg(CpuReg r) const { return cpu_->reg(r); }
  uint32_t pc() const;
  uint32_t sp() const;
  uint32_t gpr(unsigned n) const;  // r0..r12
  bool interrupts_masked() const;  // PRIMASK set
  uint32_t read_word(uint32_t address) const;

  // The CPU engine's callbacks (public for the hooks' trampolines).
  void on_block(uint32_t address, uint32_t size);
  uint64_t on_mmio_read(int region, uint32_t offset, unsigned size);
  void on_mmio_write(int region, uint32_t offset, unsigned size, uint32_t value);
  void on_interrupt(uint32_t intno);
  void on_instruction(uint32_t address, uint32_t size);
  bool on_bad_access(BadAccess kind, uint32_t address, int size);

 private:
 public:
  // A block of peripheral registers as the core reaches it.
  struct Region {
    Machine *machine;
    int index;
    uint32_t base;
    uint32_t size;
    Peripheral *model;
    ClockGate gate;
    uint32_t gate_bit;
    bool warned;
    // The engine's calls for the block.
    uint64_t read(uint32_t offset, unsigned bytes) { return machine->on_mmio_read(index, offset, bytes); }
    void write(uint32_t offset, unsigned bytes, uint32_t value) { machine->on_mmio_write(index, offset, bytes, value); }
  };
  bool clocked(const Region &r) const;  // its RCC enable bit set (or always clocked)

 private:
  void map_memory();
  void reset_core();
  // Runs until stopped_ or, under a debugger, a halt; one instruction if step.
  void execute(bool step);
  void flush_translations(uint32_t address, uint32_t length);
  // Brings the models to now and takes a pending exception that may pre-empt,
  // returning to resume_pc; true if the CPU was sent elsewhere or the run ends.
  bool service(uint32_t resume_pc);
  void take_exception(unsigned exc, uint32_t return_pc);
  void exception_return(uint32_t exc_return);
  void stop(StopKind kind, std::string message, uint32_t address = 0);
  void update_limit_cycle();
  void rebase_clock();
  void check_clock_limits();
  uint64_t next_stop_cycle() const;
  uint64_t next_irq_cycle() const;  // the next time an interrupt can be raised
  uint64_t next_model_cycle() const;
  uint64_t epoch() const;
  void arm_probe(uint32_t address);
  void idle_probe(uint32_t address);
  void probe_again(uint32_t address);
  void give_up_probe();
  // regs: the probe's snapshot; period: the loop's cycles from one pass to the next
  void spin_detected(uint32_t address, const uint32_t *regs, uint64_t period);
  unsigned block_instructions(uint32_t address, uint32_t size);
  bool unaligned_peripheral(bool write, uint32_t address, unsigned size);
  void on_console_byte(uint8_t byte);
  std::string where(uint32_t pc) const;
  bool exec_allows_pending();
  void peripheral_reset(uint32_t apb2, uint32_t apb1);
  void pace();

  MachineConfig cfg_;
  TestHooks hooks_;
  ElfImage image_;
  // The engine by its own type: its calls from the machine's hot paths need
  // no virtual dispatch; the machine uses only what CpuEngine declares, and
  // store_path() besides.
  std::unique_ptr<UnicornEngine> cpu_;
  std::vector<uint8_t> flash_mem_, sram_mem_, sysmem_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<SensorBus> sensor_bus_;
  std::unique_ptr<Rcc> rcc_;
  std::unique_ptr<FlashInterface> flash_;
  std::unique_ptr<Pwr> pwr_;
  std::unique_ptr<Afio> afio_;
  std::unique_ptr<GpioPort> gpioa_, gpiob_, gpioc_, gpiod_;
  std::unique_ptr<I2c1> i2c1_;
  std::unique_ptr<Usart> usart2_;
  std::unique_ptr<SystemControl> scs_;
  std::vector<MemoryRegion> memory_map_;  // the chip, as one table (memory_map.h)
  std::vector<Region> regions_;           // its register blocks, as the engine calls them
  std::vector<Peripheral *> models_;      // in the table's order

  // Time
  VirtualClock clock_;
  uint64_t instructions_ = 0, idle_cycles_ = 0;
  uint64_t stop_cycle_ = UINT64_MAX;  // block hook stops here (interrupt due, limit)
  uint64_t limit_cycle_ = UINT64_MAX;

  // Run state
  bool stopped_ = false;
  bool want_service_ = false;
  bool watch_masks_ = false;
  // CCR.DIV_0_TRP: the CPU engine does not see the emulated CCR, so once the
  // firmware sets the bit every divide is checked by an instruction hook
  // (installed between runs of the engine, so effective from the next block,
  // as after the ISB the architecture asks for; never for the usual firmware).
  bool divide_hook_wanted_ = false, divide_hook_installed_ = false;
  volatile bool interrupted_ = false;
  std::chrono::steady_clock::time_point wall_start_;
  StopInfo stop_info_;
  uint64_t mmio_writes_ = 0, exceptions_ = 0;
  // TestHooks::interrupt_at_reception: receptions seen, one waiting for PRIMASK, ones taken.
  uint64_t receptions_seen_ = 0, reception_interrupts_ = 0;
  bool reception_interrupt_due_ = false;
  void take_reception_interrupt();
  uint32_t block_pc_ = 0, block_bytes_ = 0;  // the translated block running now

  // The data accesses of the blocks in flash that reached a peripheral, by
  // start and size; those of the current one at hand.
  std::unordered_map<uint64_t, std::vector<ThumbAccess>> block_accesses_;
  std::vector<ThumbAccess> other_accesses_;  // a block outside flash
  const std::vector<ThumbAccess> *current_accesses_ = nullptr;
  uint32_t accesses_pc_ = 0, accesses_bytes_ = 0;

  // Idle skipping (idle.cpp)
  static constexpr uint64_t kLoopSpan = 256;  // instructions within which a block reached again heads a loop
  static constexpr int kProbeRetries = 2;     // passes that may differ before a loop counts as computing
  // A loop found computing is not probed again for kQuietBase instructions,
  // doubled at each further finding (up to kQuietDoublings times).
  static constexpr uint64_t kQuietBase = 64;
  static constexpr unsigned kQuietDoublings = 8;
  static constexpr int kProbeRegs = 16;  // r0-r12, SP, LR, xPSR
  static constexpr int kProbeSp = 13, kProbeLr = 14, kProbeXpsr = 15;
  struct LoopHead {
    uint32_t address = 1;  // odd: no block
    unsigned misses = 0;
    uint8_t waits = 0, fruitless = 0;          // probes here that found a wait, and that did not
    uint64_t last_visit = 0, quiet_until = 0;  // in instructions
  };
  static constexpr size_t kLoopHeads = 1024;  // by block address, direct-mapped
  std::vector<LoopHead> loop_heads_ = std::vector<LoopHead>(kLoopHeads);
  LoopHead &loop_head(uint32_t address) { return loop_heads_[(address >> 1) & (kLoopHeads - 1)]; }
  uint64_t last_skip_ = 0;  // instructions at the latest skip
  bool probe_armed_ = false;
  uint32_t probe_address_ = 0;
  uint64_t probe_epoch_ = 0;
  uint64_t probe_cycles_ = 0, probe_instructions_ = 0;
  uint64_t probe_quiet_until_ = 0;  // cycle before which no probe can skip anything
  uint64_t last_access_cycle_ = 0;  // of the latest peripheral access
  unsigned block_cycles_ = 0;       // what the running block costs
  int probe_misses_ = 0;
  uint32_t probe_regs_[kProbeRegs] = {};
  void read_probe_regs(uint32_t *out) const;
  // A loop's state besides these registers: the masks (PRIMASK, BASEPRI),
  // and the RAM it can be in, the statics and the live stack (the rest of
  // SRAM belongs to no one: the image has no heap). Each is copied only
  // once a block that may change it is about to run after the probe was
  // armed (probe_taken_ says which are); one not copied is unchanged.
  uint8_t probe_taken_ = 0;  // kWritesMemory: probe_ram_, kWritesMasks: probe_masks_
  uint32_t probe_masks_[2] = {};
  std::vector<uint8_t> probe_ram_;
  void take_probe_state();
  void read_masks(uint32_t *out) const;
  void copy_probe_ram(std::vector<uint8_t> &out, uint32_t sp) const;
  bool probe_ram_unchanged(uint32_t sp) const;

  // Instruction counts per flash block start (index: halfword offset in flash),
  // and what the block's instructions may change besides the core registers.
  static constexpr uint8_t kWritesMemory = 1, kWritesMasks = 2;
  std::vector<uint16_t> block_count_, block_size_;
  std::vector<uint8_t> block_effects_;
  uint8_t block_effects_now_ = 0;  // of the block running now

  // Console and reports
  std::string console_;
  std::vector<Nanos> report_ends_;
  run::ReportWatcher watch_;
  // The setup's actions in time order, and the time of the next one.
  std::vector<run::Action> actions_;
  size_t next_action_index_ = 0;
  Nanos next_action_ = kNever;
  void take_due_actions();
  uint64_t first_report_instr_ = 0, last_report_instr_ = 0;
  sim::BusRecording recording_;

  // Stack
  uint32_t stack_top_ = 0;
  static constexpr uint8_t kPaint = 0xA5;

  // Profile (profile on)
  std::unique_ptr<Profiler> profiler_;

  // Debugger: only under one (start()).
  std::unique_ptr<Debugger> debugger_;
  // The engine ends a block within one page of code.
  static constexpr uint32_t kLongestBlock = 4096;
};

}  // namespace emu
