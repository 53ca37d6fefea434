#include "machine_target.h"

#include <algorithm>
#include <cstdio>

namespace emu::gdb {
namespace {

// The debugger's register numbers, in the engine's names.
constexpr CpuReg kCoreRegister[kRegisterCount] = {
    CpuReg::R0,  CpuReg::R1,      CpuReg::R2,      CpuReg::R3,        CpuReg::R4,      CpuReg::R5,
    CpuReg::R6,  CpuReg::R7,      CpuReg::R8,      CpuReg::R9,        CpuReg::R10,     CpuReg::R11,
    CpuReg::R12, CpuReg::Sp,      CpuReg::Lr,      CpuReg::Pc,        CpuReg::Xpsr,    CpuReg::Msp,
    CpuReg::Psp, CpuReg::Primask, CpuReg::Basepri, CpuReg::Faultmask, CpuReg::Control,
};

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigAbrt = 6, kSigSegv = 11;

Machine::WatchKind watch_kind(BreakKind k) {
  return k == BreakKind::Write  ? Machine::WatchKind::Write
         : k == BreakKind::Read ? Machine::WatchKind::Read
                                : Machine::WatchKind::Access;
}

}  // namespace

int MachineTarget::signal_of(StopKind kind) {
  switch (kind) {
    case StopKind::Unclaimed:
    case StopKind::FaultingAccess:
    case StopKind::HardFault:
    case StopKind::Lockup:
    case StopKind::StackOverflow: return kSigSegv;
    case StopKind::ErrorStop: return kSigAbrt;
    case StopKind::Misuse:
    case StopKind::RegisterMisuse:
    case StopKind::Unsupported: return kSigIll;
    case StopKind::ReportLimit:
    case StopKind::TimeLimit:
    case StopKind::Interrupted:
    case StopKind::SourceEnded:
    case StopKind::Stalled:
    case StopKind::HandlerLoop:
    case StopKind::Hang:
    case StopKind::ResetRequest: return kSigTrap;
  }
  return kSigTrap;
}

uint32_t MachineTarget::read_register(unsigned n) {
  if (n >= kRegisterCount) return 0;
  const uint32_t v = m_.reg(kCoreRegister[n]);
  // Unicorn keeps the Thumb bit apart until the core first runs; an M-profile
  // core executes in Thumb state only (a branch out of it stops the run).
  return n == kXpsr ? v | kXpsrThumb : v;
}

void MachineTarget::write_register(unsigned n, uint32_t value) {
  if (n < kRegisterCount) m_.set_reg(kCoreRegister[n], value);
}

bool MachineTarget::read_memory(uint32_t address, uint8_t *out, size_t n) { return m_.debug_read(address, out, n); }

bool MachineTarget::write_memory(uint32_t address, const uint8_t *in, size_t n) {
  return m_.debug_write(address, in, n);
}

namespace {

constexpr uint32_t kCodeRegionEnd = 0x2000'0000u;
constexpr uint32_t kLargestWatch = 32u * 1024u;

bool is_break(BreakKind k) { return k == BreakKind::Software || k == BreakKind::Hardware; }

// Whether a breakpoint there takes a code comparator.
bool needs_code_comparator(BreakKind k, uint32_t address) {
  return k == BreakKind::Hardware || (k == BreakKind::Software && address < kCodeRegionEnd);
}

}  // namespace

bool MachineTarget::comparator_free(BreakKind kind, uint32_t address, uint32_t length) const {
  if (is_break(kind)) {
    if (kind == BreakKind::Hardware && address >= kCodeRegionEnd) return false;  // the FPB matches code only
    if (!needs_code_comparator(kind, address)) return true;
    std::vector<uint32_t> used;
    for (const Set &s : set_) {
      if (!needs_code_comparator(s.kind, s.address)) continue;
      if ((s.address & ~1u) == (address & ~1u)) return true;  // one comparator per address
      if (std::find(used.begin(), used.end(), s.address & ~1u) == used.end()) used.push_back(s.address & ~1u);
    }
    return used.size() < kCodeComparators;
  }
  const bool power_of_two = length != 0 && (length & (length - 1)) == 0;
  if (!power_of_two || length > kLargestWatch || (address & (length - 1)) != 0) return false;
  const auto watches = std::count_if(set_.begin(), set_.end(), [](const Set &s) { return !is_break(s.kind); });
  return static_cast<unsigned>(watches) < kDataComparators;
}

std::string MachineTarget::memory_map() const {
  // Flash with its erase page; the rest of the address space as RAM, so that
  // gdb reads the boot alias, SRAM and the peripheral registers as before.
  char xml[768];
  std::snprintf(xml, sizeof xml,
                "<?xml version=\"1.0\"?>\n"
                "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                "<memory-map>\n"
                "  <memory type=\"ram\" start=\"0x0\" length=\"0x%x\"/>\n"
                "  <memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">\n"
                "    <property name=\"blocksize\">0x%x</property>\n"
                "  </memory>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "</memory-map>\n",
                static_cast<unsigned>(stm32::FLASH_BASE), static_cast<unsigned>(stm32::FLASH_BASE),
                static_cast<unsigned>(stm32::FLASH_SIZE), static_cast<unsigned>(stm32::FLASH_PAGE_SIZE),
                static_cast<unsigned>(stm32::FLASH_BASE + stm32::FLASH_SIZE),
                static_cast<unsigned>(0u - (stm32::FLASH_BASE + stm32::FLASH_SIZE)));
  return xml;
}

bool MachineTarget::insert_break(BreakKind kind, uint32_t address, uint32_t length) {
  if (std::any_of(set_.begin(), set_.end(),
                  [&](const Set &s) { return s.kind == kind && s.address == address && s.length == length; }))
    return true;  // set already
  if (!comparator_free(kind, address, length)) return false;
  const bool ok = kind == BreakKind::Software || kind == BreakKind::Hardware
                      ? m_.add_breakpoint(address)
                      : m_.add_watchpoint(watch_kind(kind), address, length);
  if (ok) set_.push_back({kind, address, length});
  return ok;
}

bool MachineTarget::remove_break(BreakKind kind, uint32_t address, uint32_t length) {
  const auto it = std::find_if(set_.begin(), set_.end(), [&](const Set &s) {
    return s.kind == kind && s.address == address && s.length == length;
  });
  if (it == set_.end()) return false;
  set_.erase(it);
  if (kind == BreakKind::Software || kind == BreakKind::Hardware) {
    // Software and hardware breakpoints share one hook per address.
    const bool still = std::any_of(set_.begin(), set_.end(), [&](const Set &s) {
      return (s.kind == BreakKind::Software || s.kind == BreakKind::Hardware) && s.address == address;
    });
    return still || m_.remove_breakpoint(address);
  }
  return m_.remove_watchpoint(watch_kind(kind), address, length);
}

void MachineTarget::clear_breaks() {
  while (!set_.empty()) {
    const Set s = set_.back();
    remove_break(s.kind, s.address, s.length);
  }
}

StopEvent MachineTarget::resume(bool step, const std::function<bool()> &interrupted) {
  const bool was_stopped = m_.stopped();
  const Machine::HaltInfo h = m_.resume(step, interrupted);
  StopEvent e;
  switch (h.why) {
    case Machine::Halt::Breakpoint:
      e.kind = StopEvent::Kind::Breakpoint;
      e.signal = kSigTrap;
      break;
    case Machine::Halt::Stepped:
      e.kind = StopEvent::Kind::Stepped;
      e.signal = kSigTrap;
      break;
    case Machine::Halt::Requested:
      e.kind = StopEvent::Kind::Interrupted;
      e.signal = kSigInt;
      break;
    case Machine::Halt::Watchpoint:
      e.kind = StopEvent::Kind::Watchpoint;
      e.signal = kSigTrap;
      e.data_address = h.data_address;
      e.watch = h.watch == Machine::WatchKind::Write  ? BreakKind::Write
                : h.watch == Machine::WatchKind::Read ? BreakKind::Read
                                                      : BreakKind::Access;
      break;
    case Machine::Halt::Stopped: {
      const StopInfo &s = m_.stop_info();
      e.kind = StopEvent::Kind::Fault;
      e.signal = signal_of(s.kind);
      e.message = "korvel-emu: " + (s.message.empty() ? std::string(to_string(s.kind)) : s.message);
      if (was_stopped) e.message += " (the core cannot run on; monitor reset starts it again)";
      break;
    }
  }
  last_ = e;
  last_.message.clear();
  return e;
}

void MachineTarget::reset() {
  m_.reset_system();
  last_ = StopEvent{};
}

}  // namespace emu::gdb
