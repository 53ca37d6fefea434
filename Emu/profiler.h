// Profiling (--profile): instructions and core clock cycles per function of
// the image, counted per translated block, by the function's own code (self)
// and with everything it called (inclusive, from a shadow call stack per
// exception level), and calls per function, over the whole run and per
// report cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_image.h"

namespace emu {

struct ProfileEntry {
  std::string function;
  uint64_t self = 0;       // instructions executed in the function itself
  uint64_t inclusive = 0;  // with everything it called
  // Core clock cycles, as virtual time counts them: one per instruction, the
  // pipeline refill and the flash wait states of every block.
  uint64_t self_cycles = 0;
  uint64_t inclusive_cycles = 0;
  uint64_t calls = 0;  // times entered by a call
};

class Profiler {
 public:
  // The functions in flash from the image's symbols.
  explicit Profiler(const ElfImage &image);

  // The block at address is a function's first instruction: block() then
  // needs the core's SP and LR.
  bool is_entry(uint32_t address) const;
  // A block of n instructions costing cycles, about to run (sp, lr: the
  // core's, when is_entry(address)).
  void block(uint32_t address, unsigned n, unsigned cycles, uint32_t sp, uint32_t lr);
  // An exception entered and returned from: calls in the handler go on a
  // shadow call stack of its own.
  void exception_entered() { contexts_.emplace_back(); }
  void exception_returned() {
    if (contexts_.size() > 1) contexts_.pop_back();
  }
  // A system reset: no call is open any more.
  void reset() { contexts_.assign(1, {}); }
  // The end of report number `reports` (from 1).
  void report_end(uint64_t reports);

  // Per function over the whole run; sorted by self count.
  std::vector<ProfileEntry> whole_run() const;
  // Per function per report cycle, between the end of the first report and
  // the end of the last, of `reports` (empty with fewer than two).
  std::vector<ProfileEntry> per_report(uint64_t reports) const;

 private:
  std::vector<uint32_t> func_of_half_;  // flash halfword -> function index + 1 (0: none)
  std::vector<bool> func_entry_;        // flash halfword is a function's first instruction
  std::vector<const Symbol *> functions_;
  struct Counts {
    uint64_t self = 0, inclusive = 0, self_cycles = 0, inclusive_cycles = 0, calls = 0;
  };
  std::vector<Counts> counts_, prof_first_, prof_last_;
  std::vector<uint64_t> stamp_;
  uint64_t block_serial_ = 0;
  struct Call {
    uint32_t func;
    uint32_t ret;
    uint32_t sp;
  };
  std::vector<std::vector<Call>> contexts_ = std::vector<std::vector<Call>>(1);
};

}  // namespace emu
