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
  // Takes out every breakpoint and watchpoint (the debugger detached).
  void clear_breaks();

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
};

}  // namespace emu::gdb
