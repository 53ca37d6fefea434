// The GDB stub's command table: one small handler per packet (by its first
// letter, or its q/v name), each turning a request into a reply through the
// Target interface. Framing and sockets are elsewhere.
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

  enum class End : uint8_t { None, Detached, Killed };
  End end() const { return end_; }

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
  Reply read_register(std::string_view args);
  Reply write_register(std::string_view args);

  Target &target_;
  End end_ = End::None;
};

}  // namespace emu::gdb
