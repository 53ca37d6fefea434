// The GDB remote server's socket: listens on one address (127.0.0.1 unless
// told otherwise) and serves debuggers one after another, one at a time (a
// second connection while one is attached is closed at once). Packets are
// framed through PacketDecoder and handed to a Session. The server never
// waits on a debugger: its socket is non-blocking, replies wait in a bounded
// queue, and a debugger that does not read them is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands.h"
#include "packet.h"

namespace emu::gdb {

class Server {
 public:
  // Replies waiting for a debugger that does not read: past this it is dropped.
  static constexpr size_t kMaxQueued = 256 * 1024;

  // Throws std::runtime_error naming the address on failure. port 0: any free one.
  Server(const std::string &address, uint16_t port);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  uint16_t port() const { return port_; }
  const std::string &address() const { return address_; }

  // Serves debuggers until the run is over. The core starts halted and
  // waits for the first one. When a debugger detaches or goes away the core
  // runs on, and the next debugger to connect halts it and takes over; after
  // a kill of the program (vKill) the board stays in reset for the next one.
  // cancelled() (asked at least every 100 ms, also while the core runs)
  // ends it at once. Killed: a debugger asked to end the run (k), or
  // cancelled; Detached: the core, running without a debugger, stopped.
  Session::End run(Target &target, const std::function<bool()> &cancelled);

 private:
  enum class Served : uint8_t { Left, Killed, Cancelled };
  Served serve_client(Target &target, const std::function<bool()> &cancelled);
  bool connection_waiting() const;
  void accept_client();
  void drop_client();
  void queue(const std::string &bytes);  // sends what the socket takes, keeps the rest
  void flush();
  bool read_client();     // appends to early_; false once the debugger is gone
  bool poll_interrupt();  // while the core runs: Ctrl-C, the debugger gone, or cancelled
  void refuse_waiting();  // closes connections that arrive while one is served

  int listen_fd_ = -1;
  int client_ = -1;
  bool client_gone_ = false;
  const std::function<bool()> *cancelled_ = nullptr;
  std::string address_;
  uint16_t port_ = 0;
  std::string early_;      // bytes that came while the core ran, not yet framed
  std::string out_;        // bytes the debugger has not taken yet
  std::string last_sent_;  // for a '-' from the debugger
  bool last_killed_ = false;  // the debugger that left had killed the program
};

}  // namespace emu::gdb
