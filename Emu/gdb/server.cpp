#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu::gdb {
namespace {

constexpr int kWaitSliceMs = 100;
constexpr size_t kReadChunk = 4096;

}  // namespace

Server::Server(const std::string &address, uint16_t port) : address_(address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    throw std::runtime_error("--gdb-bind: not an IPv4 address: '" + address + "'");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("gdb server: socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 1) != 0) {
    const std::string e = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("gdb server: cannot listen on " + address + ":" + std::to_string(port) + ": " + e);
  }
  socklen_t len = sizeof sa;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

Server::~Server() {
  if (client_ >= 0) ::close(client_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void Server::queue(const std::string &bytes) {
  out_ += bytes;
  flush();
  if (out_.size() > kMaxQueued) client_gone_ = true;  // it does not read what it asked for
}

void Server::flush() {
  while (!out_.empty() && !client_gone_) {
    const ssize_t n = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      client_gone_ = true;
    }
  }
}

bool Server::read_client() {
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      early_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    client_gone_ = true;
    return false;
  }
}

void Server::refuse_waiting() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    const int other = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (other < 0) return;
    ::close(other);  // one debugger at a time
  }
}

bool Server::connection_waiting() const {
  pollfd p{listen_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void Server::accept_client() {
  client_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client_ < 0) return;
  const int one = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_gone_ = false;
  early_.clear();
  out_.clear();
  last_sent_.clear();
}

void Server::drop_client() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  early_.clear();
  out_.clear();
}

bool Server::poll_interrupt() {
  if (*cancelled_ && (*cancelled_)()) return true;
  flush();
  const size_t before = early_.size();
  if (!read_client() || client_gone_) return true;
  refuse_waiting();
  if (early_.size() > 4 * kMaxPayload) early_.resize(4 * kMaxPayload);  // a debugger that floods: the rest is lost
  const size_t brk = early_.find('\x03', before);
  if (brk == std::string::npos) return false;
  // Ctrl-C: what came before it is kept, the interrupt itself is answered by the stop.
  early_.erase(brk, 1);
  return true;
}

Session::End Server::run(Target &target, const std::function<bool()> &cancelled) {
  cancelled_ = &cancelled;
  bool runs_free = false;  // the core runs while no debugger is attached
  for (;;) {
    if (cancelled && cancelled()) return Session::End::Killed;
    if (runs_free) {
      target.resume(false, [&] { return (cancelled && cancelled()) || connection_waiting(); });
      if (cancelled && cancelled()) return Session::End::Killed;
      if (!target.can_run()) return Session::End::Detached;  // the run ended on its own
      // A debugger is connecting: the core is halted for it.
    } else {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, kWaitSliceMs) <= 0 || !(p.revents & POLLIN)) continue;
    }
    accept_client();
    if (client_ < 0) continue;
    const Served served = serve_client(target, cancelled);
    if (served != Served::Left) return Session::End::Killed;
    const bool killed = last_killed_;
    target.detach();
    // The firmware stopped for good: the program ends as without a debugger.
    if (!target.can_run()) return Session::End::Detached;
    runs_free = !killed;
  }
}

Server::Served Server::serve_client(Target &target, const std::function<bool()> &cancelled) {
  Session session(target);
  PacketDecoder decoder;
  std::vector<FrameEvent> events;
  const std::function<bool()> interrupted = [this] { return poll_interrupt(); };
  // Running free (monitor resume): any byte from the debugger halts the core to serve it.
  const std::function<bool()> any_input = [this] {
    const size_t before = early_.size();
    return poll_interrupt() || early_.size() != before;
  };
  last_killed_ = false;
  while (!client_gone_) {
    if (cancelled && cancelled()) {
      drop_client();
      return Served::Cancelled;
    }
    if (early_.empty() && session.runs_free() && target.can_run()) {
      target.resume(false, any_input);
      continue;
    }
    if (early_.empty()) {
      pollfd p[2] = {{client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}, {listen_fd_, POLLIN, 0}};
      const int r = ::poll(p, 2, kWaitSliceMs);
      if (r < 0 && errno != EINTR) break;
      if (p[0].revents & POLLOUT) flush();
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) read_client();
      // A debugger that reconnects at once is not taken for a second one.
      if ((p[1].revents & POLLIN) && !client_gone_) refuse_waiting();
      if (early_.empty()) continue;
    }
    events.clear();
    decoder.feed(early_, events);
    early_.clear();
    for (FrameEvent &e : events) {
      if (client_gone_) break;
      switch (e.kind) {
        case FrameEvent::Kind::Ack: break;
        case FrameEvent::Kind::Nack:
          if (!last_sent_.empty()) queue(last_sent_);
          break;
        case FrameEvent::Kind::BadPacket: queue("-"); break;
        case FrameEvent::Kind::Interrupt: break;  // the core is halted already
        case FrameEvent::Kind::Packet: {
          queue("+");
          for (const std::string &reply : session.handle(e.payload, interrupted)) {
            last_sent_ = encode_packet(reply);
            queue(last_sent_);
          }
          last_killed_ = session.killed();
          if (session.end() != Session::End::None) {
            // The last reply (OK to a detach) goes out if the debugger takes it soon.
            for (int i = 0; i < 10 && !out_.empty() && !client_gone_; ++i) {
              pollfd p{client_, POLLOUT, 0};
              if (::poll(&p, 1, kWaitSliceMs) > 0) flush();
            }
            drop_client();
            return session.end() == Session::End::Killed ? Served::Killed : Served::Left;
          }
          break;
        }
      }
    }
  }
  drop_client();
  return Served::Left;
}

}  // namespace emu::gdb
