// What the GDB stub needs of the thing it debugs, and nothing more: the
// Cortex-M3 core's registers in the target description's order, memory,
// breakpoints and watchpoints, running and stepping, reset. The command
// layer speaks only to this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace emu::gdb {

// Register numbers as the target description lists them.
enum Register : unsigned {
  kR0 = 0,  // r0..r12 are 0..12
  kSp = 13,
  kLr = 14,
  kPc = 15,
  kXpsr = 16,
  kMsp = 17,
  kPsp = 18,
  kPrimask = 19,
  kBasepri = 20,
  kFaultmask = 21,
  kControl = 22,
  kRegisterCount = 23,
};

enum class BreakKind : uint8_t { Software, Hardware, Write, Read, Access };

// Why the core halted, for the stop reply.
struct StopEvent {
  enum class Kind : uint8_t {
    Breakpoint,   // SIGTRAP
    Watchpoint,   // SIGTRAP with the watched address
    Stepped,      // SIGTRAP
    Interrupted,  // SIGINT (Ctrl-C)
    Fault,        // the firmware stopped on its own: signal and message say how
  };
  Kind kind = Kind::Stepped;
  BreakKind watch = BreakKind::Write;
  uint32_t data_address = 0;
  int signal = 5;
  std::string message;  // Fault: one line for the debugger's console
};

class Target {
 public:
  virtual ~Target() = default;
  virtual uint32_t read_register(unsigned n) = 0;
  virtual void write_register(unsigned n, uint32_t value) = 0;
  // false if any byte cannot be read (or written).
  virtual bool read_memory(uint32_t address, uint8_t *out, size_t n) = 0;
  virtual bool write_memory(uint32_t address, const uint8_t *in, size_t n) = 0;
  virtual bool insert_break(BreakKind kind, uint32_t address, uint32_t length) = 0;
  virtual bool remove_break(BreakKind kind, uint32_t address, uint32_t length) = 0;
  // Runs (or steps one instruction) until the core halts; interrupted() is
  // asked now and then and returns true to halt it (Ctrl-C from gdb).
  virtual StopEvent resume(bool step, const std::function<bool()> &interrupted) = 0;
  // Why the core is halted now (for '?').
  virtual StopEvent last_stop() const = 0;
  // System reset; the core stays halted at the reset vector.
  virtual void reset() = 0;
  // The target's memory for qXfer:memory-map:read (gdb's memory-map XML):
  // flash, with its erase page size, and RAM.
  virtual std::string memory_map() const = 0;
  // The debugger left: its breakpoints and watchpoints go.
  virtual void detach() = 0;
  // False once the core cannot run on (the firmware stopped for good).
  virtual bool can_run() const = 0;
};

}  // namespace emu::gdb
