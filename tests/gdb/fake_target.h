// A target for the GDB stub with no machine behind it: 64 KiB of memory at
// 0x20000000, the registers in an array, breakpoints in a list; resume says
// "stepped" or "breakpoint". For the stub's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "target.h"

namespace gdb_test {

class FakeTarget final : public emu::gdb::Target {
 public:
  static constexpr uint32_t kBase = 0x2000'0000u, kSize = 0x1'0000u;
  std::array<uint32_t, emu::gdb::kRegisterCount> regs{};
  std::vector<uint8_t> memory = std::vector<uint8_t>(kSize, 0);
  std::vector<std::pair<emu::gdb::BreakKind, uint32_t>> breaks;
  int resets = 0;

  uint32_t read_register(unsigned n) override { return n < regs.size() ? regs[n] : 0u; }
  void write_register(unsigned n, uint32_t v) override {
    if (n < regs.size()) regs[n] = v;
  }
  bool read_memory(uint32_t a, uint8_t *out, size_t n) override {
    if (a < kBase || a - kBase > kSize || n > kSize - (a - kBase)) return false;
    if (n > 0) std::memcpy(out, &memory[a - kBase], n);  // a zero-length buffer may be null
    return true;
  }
  bool write_memory(uint32_t a, const uint8_t *in, size_t n) override {
    if (a < kBase || a - kBase > kSize || n > kSize - (a - kBase)) return false;
    if (n > 0) std::memcpy(&memory[a - kBase], in, n);
    return true;
  }
  bool insert_break(emu::gdb::BreakKind k, uint32_t a, uint32_t) override {
    breaks.emplace_back(k, a);
    return true;
  }
  bool remove_break(emu::gdb::BreakKind k, uint32_t a, uint32_t) override {
    const auto it = std::find(breaks.begin(), breaks.end(), std::make_pair(k, a));
    if (it == breaks.end()) return false;
    breaks.erase(it);
    return true;
  }
  emu::gdb::StopEvent resume(bool step, const std::function<bool()> &) override {
    emu::gdb::StopEvent e;
    e.kind = step ? emu::gdb::StopEvent::Kind::Stepped : emu::gdb::StopEvent::Kind::Breakpoint;
    regs[emu::gdb::kPc] += 2;
    return e;
  }
  emu::gdb::StopEvent last_stop() const override { return {}; }
  void reset() override { ++resets; }
  std::string memory_map() const override {
    return "<memory-map><memory type=\"ram\" start=\"0x20000000\" length=\"0x10000\"/></memory-map>";
  }
  void detach() override { breaks.clear(); }
  bool can_run() const override { return true; }
};

}  // namespace gdb_test
