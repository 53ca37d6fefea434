// The GDB stub's Target over the emulated board's Machine: registers by the
// target description's numbers, memory through the machine's debugger view,
// breakpoints and watchpoints as the machine's hooks, and the firmware's own
// stops (HardFault, lock-up, error stop, ...) as fault stop replies with the
// machine's one-line message.
#pragma once

#include "machine.h"
#include "target.h"

namespace emu::gdb {

class MachineTarget final : public Target {
 public:
  explicit MachineTarget(Machine &m) : m_(m) {}
  uint32_t read_register(unsigned n) override;
  void write_register(unsigned n, uint32_t value) override;
  bool read_memory(uint32_t address, uint8_t *out, size_t n) override;
  bool write_memory(uint32_t address, const uint8_t *in, size_t n) override;
  bool insert_break(BreakKind kind, uint32_t address, uint32_t length) override;
  bool remove_break(BreakKind kind, uint32_t address, uint32_t length) override;
  StopEvent resume(bool step, const std::function<bool()> &interrupted) override;
  StopEvent last_stop() const override { return last_; }
  void reset() override;
  std::string memory_map() const override;
  void detach() override { clear_breaks(); }
  bool can_run() const override { return !m_.stopped(); }
  // Takes out every breakpoint and watchpoint (the debugger detached).
  void clear_breaks();

  // The Cortex-M3's debug comparators, which bound what can be set as on
  // the chip: six code comparators (FPB) for breakpoints in the code region
  // below 0x20000000 (a software breakpoint elsewhere is a BKPT in RAM and
  // needs none), four data comparators (DWT), each for a naturally aligned
  // range of a power of two bytes, up to 32 KiB.
  static constexpr unsigned kCodeComparators = 6;
  static constexpr unsigned kDataComparators = 4;

  // The signal a debugger is told for each way the firmware stops.
  static int signal_of(StopKind kind);

 private:
  Machine &m_;
  StopEvent last_;  // halted at the reset vector: SIGTRAP
  struct Set {
    BreakKind kind;
    uint32_t address, length;
  };
  std::vector<Set> set_;
  bool comparator_free(BreakKind kind, uint32_t address, uint32_t length) const;
};

}  // namespace emu::gdb
