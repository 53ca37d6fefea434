// The GDB remote server's socket: listens on one address (127.0.0.1 unless
// told otherwise), serves one debugger at a time (a second connection while
// one is attached is closed at once), frames packets through PacketDecoder
// and hands them to a Session. A debugger that goes away counts as detached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands.h"
#include "packet.h"

namespace emu::gdb {

class Server {
 public:
  // Throws std::runtime_error naming the address on failure. port 0: any free one.
  Server(const std::string &address, uint16_t port);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  uint16_t port() const { return port_; }
  const std::string &address() const { return address_; }

  // Waits for a debugger and serves it until it detaches, kills or goes
  // away. cancelled() (asked every 100 ms while waiting) gives up; then the
  // result is Killed.
  Session::End serve(Target &target, const std::function<bool()> &cancelled);

 private:
  bool send_all(const std::string &bytes);
  bool poll_interrupt();  // while the core runs: Ctrl-C or the debugger gone
  void refuse_waiting();  // closes connections that arrive while one is served

  int listen_fd_ = -1;
  int client_ = -1;
  bool client_gone_ = false;
  std::string address_;
  uint16_t port_ = 0;
  std::string early_;      // bytes that came while the core ran, not yet framed
  std::string last_sent_;  // for a '-' from the debugger
};

}  // namespace emu::gdb
