// Profiling (--profile): instructions per function of the image, counted
// per translated block, by the function's own code (self) and with everything
// it called (inclusive, from a shadow call stack per exception level), over
// the whole run and per report cycle.
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "cortex_m.h"

namespace emu {

using namespace stm32;

void Machine::setup_profile() {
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

// At the end of each report: the counts at the first and the latest report.
void Machine::profile_report_end() {
  if (report_ends_.size() == 1) {
    prof_first_self_ = self_;
    prof_first_incl_ = inclusive_;
  }
  prof_last_self_ = self_;
  prof_last_incl_ = inclusive_;
}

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
