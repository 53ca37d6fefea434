// A debugger's hold on the emulated core: breakpoints, watchpoints, single
// steps, and where and why the core halts.
//
// Breakpoints are the CPU engine's code hooks on their one address: they
// cost nothing in code that does not contain them. A hook stops the core
// before its instruction runs; resuming from it passes it over once.
// Watchpoints are memory hooks on their range plus, while any is set, a code
// hook on every instruction, so that the core stops right after the
// instruction that made the access (as on the chip, where the DWT stops the
// core after the access); that per-instruction hook is their cost. A step
// runs under the same hook and halts before the next instruction.
//
// Every halt names the instruction the core stops before (halt_pc), which the
// machine makes the PC once the engine has returned: the engine leaves a run
// of chained blocks on a stop request without bringing its PC up to date
// (while any code hook exists, or has existed in this run), and resuming
// from that PC would replay code with the registers of a later point. A PC
// written from a hook is no way out: the engine takes it as a jump and drops
// the stop request.
//
// Time: a block's cycles are added when it begins, so a halt inside a block
// (a breakpoint, a watchpoint hit, a step) has counted the whole block
// already, and the rest of it, run on resuming, adds nothing
// (resumes_inside); a halt at a block's start (Ctrl-C, a watchpoint hit by a
// block's last instruction) comes before the block is counted. Time under a
// debugger is then the time without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cpu_engine.h"

namespace emu {

class Debugger {
 public:
  enum class Halt : uint8_t { Stopped, Breakpoint, Watchpoint, Stepped, Requested };
  enum class WatchKind : uint8_t { Write, Read, Access };
  struct HaltInfo {
    Halt why = Halt::Stopped;  // Stopped: the run ended (the machine's stop says how)
    WatchKind watch = WatchKind::Write;
    uint32_t data_address = 0;  // Watchpoint: the address accessed
  };
  // poll() is asked at every so many blocks while the core runs.
  static constexpr uint32_t kPollBlocks = 4096;

  // flush(address, length) drops the engine's translations of a range of
  // code (hooks are compiled into them).
  Debugger(CpuEngine &cpu, std::function<void(uint32_t, uint32_t)> flush);
  Debugger(const Debugger &) = delete;
  Debugger &operator=(const Debugger &) = delete;

  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  bool add_watchpoint(WatchKind kind, uint32_t address, uint32_t length);
  bool remove_watchpoint(WatchKind kind, uint32_t address, uint32_t length);

  // Around one resume of the core from pc (one instruction if step).
  void begin(uint32_t pc, bool step, const std::function<bool()> &poll);
  void end();
  bool stepping() const { return stepping_; }
  // A halt was decided: the machine sets the PC to halt_pc() and returns.
  bool halt_pending() const { return halt_pending_; }
  uint32_t halt_pc() const { return halt_pc_; }
  const HaltInfo &halt() const { return halt_; }
  void run_ended() { halt_.why = Halt::Stopped; }
  // The core was reset: no block is half run.
  void core_reset() { resume_inside_ = kNoSkip; }

  // At the start of each block, before it is counted: true to halt before it.
  bool at_block(uint32_t address);
  // True for the rest of a block that was counted before a halt inside it.
  bool resumes_inside(uint32_t address);

  // The engine's hooks.
  void on_breakpoint(uint32_t address);
  void on_watch(bool write, uint32_t address);
  void on_instruction(uint32_t address);

 private:
  struct Breakpoint {
    uint32_t address;
    CpuEngine::HookId hook;
  };
  struct Watchpoint {
    WatchKind kind;
    uint32_t address, length;
    CpuEngine::HookId hook;
  };
  void set_step_hook(bool on);
  void halt_before(uint32_t address);  // from a hook: the core halts before address

  CpuEngine &cpu_;
  std::function<void(uint32_t, uint32_t)> flush_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  CpuEngine::HookId step_hook_ = 0;  // code hook on every instruction
  bool stepping_ = false;
  bool stepped_one_ = false;  // stepping: the instruction stepped has begun
  bool halt_pending_ = false;
  HaltInfo halt_;
  static constexpr uint32_t kNoSkip = 1;  // odd: never an instruction address
  uint32_t skip_break_ = kNoSkip;         // the breakpoint resumed from, passed over once
  uint32_t resume_inside_ = kNoSkip;      // where a halt inside a counted block resumes
  uint32_t halt_pc_ = 0;                  // the instruction a halt stops before
  const std::function<bool()> *poll_ = nullptr;
  uint32_t poll_countdown_ = kPollBlocks;
};

}  // namespace emu
