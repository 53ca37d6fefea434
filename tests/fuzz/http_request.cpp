// Robustness sweep of the live page's HTTP server: any bytes as what one
// client sends on one connection (requests pipelined, cut anywhere, heads and
// bodies of any size), served as the server serves each client, through the
// library's parsing and the page's handlers, within the server's limits.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "report_log.h"
#include "web_server.h"

namespace {

monitor::WebServer &server() {
  static monitor::WebServer *web = [] {
    monitor::HttpLimits limits;
    limits.idle_s = 0.2;
    limits.request_s = 0.2;
    limits.write_s = 0.5;
    auto *w = new monitor::WebServer(limits);
    monitor::Received r;
    r.number = 1;
    r.time_s = 0.5;
    w->publish_report(r);
    w->publish_status("{}");
    // Never started, so stopping it only ends its event streams: each
    // stream answers with its head and ends, and every input ends.
    w->stop();
    return w;
  }();
  return *web;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  monitor::WebServer &web = server();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  // The whole input waits in the socket before the server reads it: the
  // client's end then only reads the answers until the server closes.
  int buffer = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  ::fcntl(pair[1], F_SETFL, 0);
  std::thread reader([fd = pair[1]] {
    char answer[65536];
    while (::read(fd, answer, sizeof answer) > 0) {
    }
  });
  web.serve_connection(pair[0]);  // closes its end
  reader.join();
  ::close(pair[1]);
  return 0;
}
