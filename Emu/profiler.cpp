// Profiling (--profile): instructions and core clock cycles per function of
// the image, counted per translated block, by the function's own code (self)
// and with everything it called (inclusive, from a shadow call stack per
// exception level), and calls per function, over the whole run and per
// report cycle.
#include "profiler.h"

#include <algorithm>

#include "cortex_m.h"

namespace emu {

using namespace stm32;

Profiler::Profiler(const ElfImage &image) {
  func_of_half_.assign(FLASH_SIZE / 2, 0);
  func_entry_.assign(FLASH_SIZE / 2, false);
  functions_.push_back(nullptr);  // index 0: outside every function
  for (const Symbol &s : image.symbols()) {
    if (!s.function || s.address < FLASH_BASE || s.address >= FLASH_BASE + FLASH_SIZE) continue;
    const auto id = static_cast<uint32_t>(functions_.size());
    functions_.push_back(&s);
    const uint32_t first = (s.address - FLASH_BASE) / 2;
    const uint32_t last = std::min<uint32_t>(first + std::max<uint32_t>(s.size, 2) / 2, FLASH_SIZE / 2);
    for (uint32_t h = first; h < last; ++h) func_of_half_[h] = id;
    func_entry_[first] = true;
  }
  counts_.assign(functions_.size(), Counts{});
  stamp_.assign(functions_.size(), 0);
}

// At the end of each report: the counts at the first and the latest report.
void Profiler::report_end(uint64_t reports) {
  if (reports == 1) prof_first_ = counts_;
  prof_last_ = counts_;
}

bool Profiler::is_entry(uint32_t address) const {
  return in_flash(address) && func_entry_[(address & (FLASH_SIZE - 1u)) / 2];
}

void Profiler::block(uint32_t address, unsigned n, unsigned cycles, uint32_t sp, uint32_t lr) {
  uint32_t fid = 0;
  bool entry = false;
  if (in_flash(address)) {
    const uint32_t h = (address & (FLASH_SIZE - 1u)) / 2;
    fid = func_of_half_[h];
    entry = func_entry_[h];
  }
  counts_[fid].self += n;
  counts_[fid].self_cycles += cycles;
  auto &stack = contexts_.back();
  while (!stack.empty() && stack.back().ret == address) stack.pop_back();
  if (entry) {
    // A loop back to a function's first instruction is not a call.
    if (stack.empty() || stack.back().func != fid || stack.back().sp != sp) {
      stack.push_back({fid, lr & ~1u, sp});
      ++counts_[fid].calls;
    }
  }
  ++block_serial_;
  auto add_inclusive = [&](uint32_t f) {
    if (stamp_[f] != block_serial_) {
      stamp_[f] = block_serial_;
      counts_[f].inclusive += n;
      counts_[f].inclusive_cycles += cycles;
    }
  };
  for (const Call &c : stack) add_inclusive(c.func);
  add_inclusive(fid);
}

std::vector<ProfileEntry> Profiler::whole_run() const {
  std::vector<ProfileEntry> out;
  for (size_t i = 0; i < counts_.size(); ++i) {
    const Counts &c = counts_[i];
    if (c.self == 0 && c.inclusive == 0) continue;
    out.push_back({functions_[i] ? functions_[i]->name : "(outside any function)", c.self, c.inclusive, c.self_cycles,
                   c.inclusive_cycles, c.calls});
  }
  std::sort(out.begin(), out.end(), [](const ProfileEntry &a, const ProfileEntry &b) { return a.self > b.self; });
  return out;
}

std::vector<ProfileEntry> Profiler::per_report(uint64_t reports) const {
  std::vector<ProfileEntry> out;
  const uint64_t n = reports;
  if (n < 2 || prof_first_.empty()) return out;
  for (size_t i = 0; i < counts_.size(); ++i) {
    const Counts &a = prof_first_[i];
    const Counts &b = prof_last_[i];
    const ProfileEntry e{functions_[i] ? functions_[i]->name : "(outside any function)",
                         (b.self - a.self) / (n - 1),
                         (b.inclusive - a.inclusive) / (n - 1),
                         (b.self_cycles - a.self_cycles) / (n - 1),
                         (b.inclusive_cycles - a.inclusive_cycles) / (n - 1),
                         (b.calls - a.calls) / (n - 1)};
    if (e.self == 0 && e.inclusive == 0) continue;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const ProfileEntry &a, const ProfileEntry &b) { return a.self > b.self; });
  return out;
}

}  // namespace emu
