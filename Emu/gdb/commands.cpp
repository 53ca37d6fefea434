#include "commands.h"

#include <algorithm>
#include <cstdio>

#include "packet.h"

namespace emu::gdb {
namespace {

constexpr const char *kError = "E01";

// The protocol sends registers in target byte order: 0x20001000 becomes "00100020".
std::string hex_u32_le(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

// Inverse of hex_u32_le(). Exactly eight digits are required, and out is left alone on failure.
bool parse_u32_le(std::string_view hex, uint32_t &out) {
  std::vector<uint8_t> b;
  if (hex.size() != 8 || !from_hex(hex, b)) return false;
  out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// "ADDR,LEN" (both hex) at the start of args; rest is what follows.
bool parse_address_length(std::string_view args, uint32_t &address, uint32_t &length, std::string_view &rest) {
  // Without a comma there is no length to read, so the arguments are rejected.
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  // The length ends at ':' (data follows) or ';' (options follow), or at the end of the text:
  // "8000100,2;X" gives address 0x8000100, length 2 and rest "X".
  size_t end = args.find_first_of(":;", comma + 1);
  if (end == std::string_view::npos) end = args.size();
  if (!parse_hex_u32(args.substr(0, comma), address) || !parse_hex_u32(args.substr(comma + 1, end - comma - 1), length))
    return false;
  // The separator is dropped, so rest is also empty when nothing follows it. read_memory() relies
  // on this to reject trailing text.
  rest = end < args.size() ? args.substr(end + 1) : std::string_view();
  return true;
}

// substr() clamps the count, so an s shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An O packet makes gdb print the text and keep waiting, so another reply has to follow it.
std::string console_packet(const std::string &text) { return "O" + to_hex(text); }

constexpr const char *kMonitorHelp =
    "monitor halt         halt the core (after monitor resume)\n"
    "monitor resume       let the core run on while gdb stays at its prompt (memory reads see it\n"
    "                     running); the next command that halts it, or monitor halt, stops it\n"
    "monitor reset halt   system reset (core and peripherals; the board's sensors keep their state),\n"
    "                     the core halted at the reset vector\n"
    "monitor reset init   the same\n"
    "monitor reset run    system reset, then the core runs as after monitor resume\n"
    "monitor reset        system reset; the core runs on at the next continue\n"
    "monitor reg          the core's registers\n"
    "monitor help         this text\n";

// The register names in the target description's order.
constexpr const char *kRegisterNames[kRegisterCount] = {
    "r0", "r1", "r2",  "r3", "r4",   "r5",  "r6",      "r7",      "r8",        "r9",     "r10", "r11",
    "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri", "faultmask", "control"};

// Part of an XML document for a qXfer read: "m" and more to come, or "l" and the last part.
std::vector<std::string> xfer_part(const std::string &doc, std::string_view args) {
  uint32_t offset = 0, length = 0;
  std::string_view rest;
  if (!parse_address_length(args, offset, length, rest)) return {kError};
  if (offset >= doc.size()) return {"l"};
  const size_t n = std::min<size_t>({length, doc.size() - offset, kMaxPayload - 1});
  return {(offset + n >= doc.size() ? "l" : "m") + doc.substr(offset, n)};
}

}  // namespace

// The order of the entries is part of the interface: they carry no explicit numbers, so gdb counts
// them from 0, giving pc 15, xpsr 16 and control 22. The same numbers go straight to the target's
// register calls, so a register added or moved here must match there and in kRegisterCount.
const std::string &Session::target_xml() {
  static const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="basepri" bitsize="32" group="system"/>
    <reg name="faultmask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";
  return xml;
}

// Signal 5 gives "T05"; a write watchpoint hit at 0x20000010 gives "T05watch:20000010;". The data
// address is a plain number here, not swapped like a register value.
std::string Session::stop_reply(const StopEvent &e) {
  char buf[48];
  if (e.kind == StopEvent::Kind::Watchpoint) {
    const char *what = e.watch == BreakKind::Read ? "rwatch" : e.watch == BreakKind::Access ? "awatch" : "watch";
    std::snprintf(buf, sizeof buf, "T%02x%s:%08x;", e.signal & 0xFF, what, e.data_address);
  } else {
    std::snprintf(buf, sizeof buf, "T%02x", e.signal & 0xFF);
  }
  return buf;
}

// interrupted is handed through to the target while it runs, so a resume can be broken off; the
// other commands do not use it.
std::vector<std::string> Session::handle(std::string_view p, const std::function<bool()> &interrupted) {
  if (p.empty()) return {""};
  const std::string_view args = p.substr(1);
  // One handler per command letter; the rest are not supported (empty reply).
  switch (p[0]) {
    // Repeats the last stop without running anything.
    case '?': return {stop_reply(target_.last_stop())};
    case '!': return {"OK"};  // extended mode: we stay when the program ends
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'Z': return breakpoint(args, true);
    case 'z': return breakpoint(args, false);
    case 'H': return {"OK"};  // one thread: any thread is it
    case 'T': return {"OK"};
    case 'q': return query(p);
    case 'v': return v_packet(p, interrupted);
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // The capital forms differ only in carrying a signal, which is skipped below.
      const bool step = p[0] == 's' || p[0] == 'S';
      // c/s take an optional address to resume at; C/S a signal (ignored) first.
      std::string_view where = args;
      // "C05;8000100" resumes at 0x8000100; "C05" has no address and resumes at the current pc.
      if (p[0] == 'C' || p[0] == 'S') {
        const size_t semi = args.find(';');
        where = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
      }
      if (!where.empty()) {
        uint32_t address = 0;
        // Rejected before the target runs, so a malformed address leaves it halted.
        if (!parse_hex_u32(where, address)) return {kError};
        target_.write_register(kPc, address);
      }
      return run(step, interrupted);
    }
    // Detach is still acknowledged, unlike the kill below.
    case 'D': end_ = End::Detached; return {"OK"};
    case 'k': end_ = End::Killed; return {};  // no reply: the connection closes
    // The protocol defines no reply to a restart.
    case 'R': target_.reset(); return {};
    default: return {""};
  }
}

Session::Reply Session::query(std::string_view p) {
  if (starts_with(p, "qSupported")) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+", kMaxPayload);
    return {buf};
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
  if (starts_with(p, kFeatures)) return xfer_part(target_xml(), p.substr(kFeatures.size()));
  constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
  if (starts_with(p, kMemoryMap)) return xfer_part(target_.memory_map(), p.substr(kMemoryMap.size()));
  if (starts_with(p, "qXfer:")) return {"E00"};  // another annex: none here
  if (p == "qAttached") return {"1"};
  if (starts_with(p, "qSymbol")) return {"OK"};
  if (starts_with(p, "qRcmd,")) return monitor(p.substr(6));
  return {""};
}

// Eight digits per register with no separators, in the order of target_xml(); gdb finds a register
// by its position alone.
Session::Reply Session::read_registers() {
  std::string out;
  for (unsigned n = 0; n < kRegisterCount; ++n) out += hex_u32_le(target_.read_register(n));
  return {out};
}

// Two passes: the first only validates, so a bad digit in a late register does not leave the
// earlier ones already overwritten.
Session::Reply Session::write_registers(std::string_view hex) {
  if (hex.size() != kRegisterCount * 8u) return {kError};
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    uint32_t v = 0;
    if (!parse_u32_le(hex.substr(n * 8u, 8), v)) return {kError};
  }
  // The results need no check here because the same text was parsed above.
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    uint32_t v = 0;
    parse_u32_le(hex.substr(n * 8u, 8), v);
    target_.write_register(n, v);
  }
  return {"OK"};
}

// The number is hex: "p10" reads register 16, xpsr.
Session::Reply Session::read_register(std::string_view args) {
  uint32_t n = 0;
  if (!parse_hex_u32(args, n) || n >= kRegisterCount) return {kError};
  return {hex_u32_le(target_.read_register(n))};
}

// "Pf=00100008" writes 0x08001000 to pc: the number is plain hex, the value little-endian.
Session::Reply Session::write_register(std::string_view args) {
  const size_t eq = args.find('=');
  uint32_t n = 0, v = 0;
  if (eq == std::string_view::npos || !parse_hex_u32(args.substr(0, eq), n) || n >= kRegisterCount ||
      !parse_u32_le(args.substr(eq + 1), v))
    return {kError};
  target_.write_register(n, v);
  return {"OK"};
}

Session::Reply Session::read_memory(std::string_view args) {
  uint32_t address = 0, length = 0;
  std::string_view rest;
  if (!parse_address_length(args, address, length, rest) || !rest.empty()) return {kError};
  // Each byte takes two digits, so half the payload is the limit. Clamping before the buffer is
  // created also bounds the allocation, whatever length was requested.
  if (length > kMaxPayload / 2) length = kMaxPayload / 2;  // gdb asks again for the rest
  std::vector<uint8_t> bytes(length);
  // A failed read gives an error instead of a partial result.
  if (!target_.read_memory(address, bytes.data(), bytes.size())) return {kError};
  return {to_hex(bytes.data(), bytes.size())};
}

// Shared by M (hex data) and X (raw bytes). Only the text up to the first colon is parsed as a
// header, so binary data may itself contain commas, colons or semicolons.
Session::Reply Session::write_memory(std::string_view args, bool binary) {
  uint32_t address = 0, length = 0;
  const size_t colon = args.find(':');
  std::string_view rest;
  if (colon == std::string_view::npos || !parse_address_length(args.substr(0, colon + 1), address, length, rest))
    return {kError};
  const std::string_view data = args.substr(colon + 1);
  std::vector<uint8_t> bytes;
  if (binary) {
    // Bytes are taken as they stand, so the protocol's escapes must already have been undone.
    bytes.assign(data.begin(), data.end());
  } else if (!from_hex(data, bytes)) {
    return {kError};
  }
  // The data must match the declared length exactly; otherwise nothing is written.
  if (bytes.size() != length) return {kError};
  if (length == 0) return {"OK"};  // gdb's probe for X support
  return {target_.write_memory(address, bytes.data(), bytes.size()) ? "OK" : kError};
}

Session::Reply Session::breakpoint(std::string_view args, bool insert) {
  // The form is "0,8000100,2": one type digit, a comma, then the address and length. The size test
  // comes first so that args[1] exists.
  if (args.size() < 2 || args[1] != ',') return {kError};
  BreakKind kind;
  switch (args[0]) {
    case '0': kind = BreakKind::Software; break;
    case '1': kind = BreakKind::Hardware; break;
    case '2': kind = BreakKind::Write; break;
    case '3': kind = BreakKind::Read; break;
    case '4': kind = BreakKind::Access; break;
    // An unknown type is reported as unsupported, not as an error, so gdb can tell it from a
    // failed insertion.
    default: return {""};
  }
  uint32_t address = 0, length = 0;
  std::string_view rest;
  if (!parse_address_length(args.substr(2), address, length, rest)) return {kError};
  const bool ok = insert ? target_.insert_break(kind, address, length) : target_.remove_break(kind, address, length);
  return {ok ? "OK" : kError};
}

Session::Reply Session::run(bool step, const std::function<bool()> &interrupted) {
  runs_free_ = false;
  if (killed_) return {"X09"};  // no program: gdb says so (vRun starts it again)
  const StopEvent e = target_.resume(step, interrupted);
  Reply out;
  if (!e.message.empty()) out.push_back(console_packet(e.message + "\n"));
  out.push_back(stop_reply(e));
  return out;
}

Session::Reply Session::v_packet(std::string_view p, const std::function<bool()> &interrupted) {
  if (p == "vCont?") return {"vCont;c;C;s;S"};
  if (starts_with(p, "vCont;")) {
    // The first action is the one for our only thread.
    const char action = p.size() > 6 ? p[6] : 'c';
    if (action == 's' || action == 'S') return run(true, interrupted);
    if (action == 'c' || action == 'C') return run(false, interrupted);
    return {kError};
  }
  if (starts_with(p, "vRun")) {
    // The program again from the reset vector: the emulator stays (extended mode).
    target_.reset();
    killed_ = false;
    runs_free_ = false;
    return {stop_reply(target_.last_stop())};
  }
  if (starts_with(p, "vKill")) {
    // The board held in reset; gdb's run (vRun) starts it again.
    target_.reset();
    killed_ = true;
    runs_free_ = false;
    return {"OK"};
  }
  if (starts_with(p, "vFlash")) return flash_packet(p);
  return {""};  // vMustReplyEmpty and everything else
}

// gdb's flash loading, for the regions the memory map calls flash: erase
// (to 0xFF), write, done. Each goes straight to the emulated flash.
Session::Reply Session::flash_packet(std::string_view p) {
  constexpr std::string_view kErase = "vFlashErase:", kWrite = "vFlashWrite:";
  if (starts_with(p, kErase)) {
    uint32_t address = 0, length = 0;
    std::string_view rest;
    if (!parse_address_length(p.substr(kErase.size()), address, length, rest) || !rest.empty()) return {kError};
    const std::vector<uint8_t> erased(length, 0xFF);
    return {target_.write_memory(address, erased.data(), erased.size()) ? "OK" : kError};
  }
  if (starts_with(p, kWrite)) {
    const std::string_view args = p.substr(kWrite.size());
    const size_t colon = args.find(':');
    uint32_t address = 0;
    if (colon == std::string_view::npos || !parse_hex_u32(args.substr(0, colon), address)) return {kError};
    const std::string_view data = args.substr(colon + 1);
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    return {target_.write_memory(address, bytes, data.size()) ? "OK" : kError};
  }
  if (p == "vFlashDone") return {"OK"};
  return {""};
}

Session::Reply Session::register_dump() {
  std::string text;
  char line[64];
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    std::snprintf(line, sizeof line, "%-10s 0x%08x\n", kRegisterNames[n], static_cast<unsigned>(target_.read_register(n)));
    text += line;
  }
  return {console_packet(text), "OK"};
}

Session::Reply Session::monitor(std::string_view hex_command) {
  std::vector<uint8_t> bytes;
  if (!from_hex(hex_command, bytes)) return {kError};
  std::string command(bytes.begin(), bytes.end());
  while (!command.empty() && (command.back() == ' ' || command.back() == '\n')) command.pop_back();
  if (command == "help") return {console_packet(kMonitorHelp), "OK"};
  if (command == "reset halt" || command == "reset" || command == "reset init") {
    target_.reset();
    killed_ = false;
    runs_free_ = false;
    return {console_packet("system reset; the core is halted at the reset vector\n"), "OK"};
  }
  if (command == "reset run") {
    target_.reset();
    killed_ = false;
    runs_free_ = target_.can_run();
    return {console_packet("system reset; the core runs\n"), "OK"};
  }
  if (command == "halt") {
    runs_free_ = false;
    return {console_packet("the core is halted\n"), "OK"};
  }
  if (command == "resume") {
    if (killed_ || !target_.can_run()) return {console_packet("the core cannot run (monitor reset starts it again)\n"), "OK"};
    runs_free_ = true;
    return {console_packet("the core runs; monitor halt stops it\n"), "OK"};
  }
  if (command == "reg") return register_dump();
  return {console_packet("unknown monitor command '" + command + "' (monitor help lists them)\n"), "OK"};
}

}  // namespace emu::gdb
