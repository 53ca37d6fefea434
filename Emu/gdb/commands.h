// The GDB stub's packet handlers: a switch on a packet's first letter (the
// q and v packets by their names) sends it to one small handler, which turns
// the request into a reply through the Target interface. Framing and sockets
// are elsewhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "target.h"

namespace emu::gdb {

class Session {
 public:
  explicit Session(Target &target) : target_(target) {}

  // The packets to send for one received payload, in order (console output
  // 'O' packets before a stop reply; an empty reply means "not supported").
  // interrupted is passed to the target while it runs.
  std::vector<std::string> handle(std::string_view payload, const std::function<bool()> &interrupted);

  // Detached: the debugger detached (D); Killed: it asked to end the run (k).
  enum class End : uint8_t { None, Detached, Killed };
  End end() const { return end_; }
  // The core is to run on while the debugger stays at its prompt (monitor
  // resume, monitor reset run) until the next command that halts it.
  bool runs_free() const { return runs_free_; }
  // The debugger killed the program (vKill): the board is held in reset
  // until a vRun, also for the next debugger.
  bool killed() const { return killed_; }

  // The stop reply packet for an event ("T05watch:20000010;", "T0b", ...).
  static std::string stop_reply(const StopEvent &e);
  // The target description (Cortex-M3, M-profile).
  static const std::string &target_xml();

 private:
  using Reply = std::vector<std::string>;
  Reply query(std::string_view p);
  Reply read_registers();
  Reply write_registers(std::string_view hex);
  Reply read_memory(std::string_view args);
  Reply write_memory(std::string_view args, bool binary);
  Reply breakpoint(std::string_view args, bool insert);
  Reply run(bool step, const std::function<bool()> &interrupted);
  Reply v_packet(std::string_view p, const std::function<bool()> &interrupted);
  Reply monitor(std::string_view hex_command);
  Reply flash_packet(std::string_view p);
  Reply register_dump();
  Reply read_register(std::string_view args);
  Reply write_register(std::string_view args);

  Target &target_;
  End end_ = End::None;
  bool runs_free_ = false;
  bool killed_ = false;
};

}  // namespace emu::gdb
