// The GDB server against bad input on its socket: garbage, wrong checksums,
// a packet longer than any allowed, a second debugger while one is attached,
// Ctrl-C while the core runs, a client gone in the middle of a packet. The
// server answers or ignores each and never crashes or hangs; the run then
// goes on without the debugger and ends as usual.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "child_process.h"
#include "packet.h"

namespace {

using namespace std::chrono_literals;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string &s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// What arrives within the time, until it contains `until` (or the peer closes).
std::string receive(int fd, std::chrono::milliseconds timeout, const std::string &until, bool *closed = nullptr) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (got.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The port korvel-emu's GDB server listens on, from the line it writes to
// err_file at start; -1 (and a failure) if none comes within 10 s.
int gdb_port(const std::string &err_file) {
  std::smatch m;
  std::string text;
  const bool found = test_support::wait_until(
      [&] {
        text = test_support::read_file(err_file);
        return std::regex_search(text, m, std::regex("gdb server on 127\\.0\\.0\\.1:([0-9]+)\n"));
      },
      10s);
  EXPECT_TRUE(found) << text;
  return found ? std::stoi(m[1]) : -1;
}

TEST(GdbServerInput, BadInputIsAnsweredAndNothingBreaks) {
  const std::string err = test_support::temp_path("emu.err");
  test_support::Child emu({{KORVEL_EMU, KORVEL_ELF, "--gdb", "0", "--seconds", "3", "--no-console"}, {}, err});
  const int port = gdb_port(err);
  ASSERT_GT(port, 0);

  const int a = connect_to(port);
  ASSERT_GE(a, 0);
  struct Exchange {
    const char *what;
    std::string send;
    std::string expect;  // what the reply must contain
  };
  const std::vector<Exchange> exchanges = {
      {"noise outside packets, then a good packet", "hello\r\n$qAttached#8f", "$1#31"},
      {"a wrong checksum", "$qAttached#00", "-"},
      {"a packet longer than allowed", "$" + std::string(40000, 'm') + "#00", "-"},
      {"an unknown packet", "$vFooBar#af$qFoo#95", "$#00"},
      {"memory nobody has", "$m60000000,4#53", "$E01#a6"},
      {"a read larger than a packet", "$m20000000,ffffff#7f", "+$"},
  };
  for (const Exchange &x : exchanges) {
    SCOPED_TRACE(x.what);
    send_text(a, x.send);
    const std::string got = receive(a, 5s, x.expect);
    EXPECT_NE(got.find(x.expect), std::string::npos) << got.substr(0, 200);
  }

  // A second debugger is turned away while the first is attached.
  const int b = connect_to(port);
  ASSERT_GE(b, 0);
  bool b_closed = false;
  receive(b, 5s, "never", &b_closed);
  EXPECT_TRUE(b_closed) << "a second client was not refused";
  ::close(b);

  // Ctrl-C stops the running core with SIGINT.
  send_text(a, "$c#63");
  EXPECT_NE(receive(a, 5s, "+").find("+"), std::string::npos);
  std::this_thread::sleep_for(200ms);
  send_text(a, "\x03");
  EXPECT_NE(receive(a, 10s, "$T02").find("$T02"), std::string::npos) << "no stop reply for Ctrl-C";

  // Gone in the middle of a packet: the run goes on; the next debugger is
  // served, and then the run ends at its limit.
  send_text(a, "$m2000");
  ::close(a);
  // Until the server has seen the first one go, a new one is turned away as
  // a second debugger: it tries again, as gdb's user would.
  int c = -1;
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.find("$T02") == std::string::npos; ++attempt) {
    if (c >= 0) ::close(c);
    std::this_thread::sleep_for(100ms);
    c = connect_to(port);
    ASSERT_GE(c, 0);
    const std::string query = "$?#3f";
    if (::send(c, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) continue;
    answer = receive(c, 2s, "$T02");
  }
  EXPECT_NE(answer.find("$T02"), std::string::npos) << "the next debugger was not served";
  send_text(c, "$D#44");
  EXPECT_NE(receive(c, 5s, "$OK").find("$OK"), std::string::npos);
  ::close(c);
  EXPECT_EQ(emu.wait(60s), 0) << test_support::read_file(err);
  EXPECT_NE(test_support::read_file(err).find("time limit reached"), std::string::npos) << test_support::read_file(err);
}

// Sends requests until the socket takes no more (or for the time given).
size_t flood(int fd, const std::string &request, std::chrono::milliseconds time) {
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) break;
    const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return sent;
}

// A debugger that sends requests and never reads the answers is dropped
// (the server never waits on it); the next one is served; and SIGTERM ends
// the run at once while one floods.
TEST(GdbServerInput, ADebuggerThatDoesNotReadIsDropped) {
  const std::string err = test_support::temp_path("emu.err");
  test_support::Child emu({{KORVEL_EMU, KORVEL_ELF, "--gdb", "0", "--seconds", "600", "--no-console"}, {}, err});
  const int port = gdb_port(err);
  ASSERT_GT(port, 0);
  // Each answer is 16 KiB of hex.
  const std::string request = emu::gdb::encode_packet("m20000000,2000");

  const int a = connect_to(port);
  ASSERT_GE(a, 0);
  flood(a, request, 10s);
  bool closed = false;
  const auto dropped = test_support::wait_until(
      [&] {
        char buf[65536];
        const ssize_t n = ::recv(a, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
        return closed;
      },
      10s);
  EXPECT_TRUE(dropped) << "the server kept a debugger that does not read";
  ::close(a);

  const int b = connect_to(port);
  ASSERT_GE(b, 0);
  send_text(b, "$?#3f");
  EXPECT_NE(receive(b, 5s, "$T0").find("$T0"), std::string::npos) << "the next debugger was not served";

  std::thread flooder([&] { flood(b, request, 20s); });
  std::this_thread::sleep_for(500ms);
  emu.signal(SIGTERM);
  const auto status = emu.wait(3s);
  EXPECT_TRUE(status.has_value()) << "SIGTERM did not end the run while a debugger floods";
  ::shutdown(b, SHUT_RDWR);
  flooder.join();
  ::close(b);
}

}  // namespace
