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

bool Server::send_all(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      client_gone_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

bool Server::poll_interrupt() {
  refuse_waiting();
  pollfd p{client_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[kReadChunk];
  const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
  if (n <= 0) {
    client_gone_ = true;
    return true;
  }
  const std::string_view got(buf, static_cast<size_t>(n));
  const size_t brk = got.find('\x03');
  if (brk == std::string_view::npos) {
    if (early_.size() + got.size() <= 4 * kMaxPayload) early_.append(got);
    return false;
  }
  // Ctrl-C: what came before it is kept, the interrupt itself is answered by the stop.
  early_.append(got.substr(0, brk));
  return true;
}

Session::End Server::serve(Target &target, const std::function<bool()> &cancelled) {
  while (client_ < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, kWaitSliceMs);
    if (cancelled && cancelled()) return Session::End::Killed;
    if (r <= 0) continue;
    client_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  const int one = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Session session(target);
  PacketDecoder decoder;
  std::vector<FrameEvent> events;
  const std::function<bool()> interrupted = [this] { return poll_interrupt(); };
  while (!client_gone_) {
    if (cancelled && cancelled()) break;  // SIGTERM or Ctrl-C: whatever the debugger does
    if (early_.empty()) {
      pollfd p[2] = {{client_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      const int r = ::poll(p, 2, kWaitSliceMs);
      if (r < 0 && errno != EINTR) break;
      if (p[1].revents & POLLIN) refuse_waiting();
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[kReadChunk];
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) break;
      early_.assign(buf, static_cast<size_t>(n));
    }
    events.clear();
    decoder.feed(early_, events);
    early_.clear();
    for (FrameEvent &e : events) {
      switch (e.kind) {
        case FrameEvent::Kind::Ack: break;
        case FrameEvent::Kind::Nack:
          if (!last_sent_.empty()) send_all(last_sent_);
          break;
        case FrameEvent::Kind::BadPacket: send_all("-"); break;
        case FrameEvent::Kind::Interrupt: break;  // the core is halted already
        case FrameEvent::Kind::Packet: {
          if (!send_all("+")) break;
          for (const std::string &reply : session.handle(e.payload, interrupted)) {
            last_sent_ = encode_packet(reply);
            if (!send_all(last_sent_)) break;
          }
          if (session.end() != Session::End::None) {
            ::close(client_);
            client_ = -1;
            return session.end();
          }
          break;
        }
      }
    }
  }
  ::close(client_);
  client_ = -1;
  return cancelled && cancelled() ? Session::End::Killed : Session::End::Detached;
}

}  // namespace emu::gdb
