// The live page's server against clients that try to hold it: endless heads
// and bodies, slow requests, idle and streaming connections beyond the
// server's places, and keep-alive. Served in-process with small limits, on
// the loopback address, every client bounded in bytes and time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;

  bool connected() const { return connected_; }

  // Sends what it can within timeout_s; false once the server has closed.
  bool send(const std::string &text, double timeout_s = 2) {
    size_t sent = 0;
    const Clock::time_point start = Clock::now();
    while (sent < text.size() && since(start) < timeout_s) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 20);
      } else {
        return false;
      }
    }
    return sent == text.size();
  }

  // Reads until the server closes (true) or timeout_s passes (false).
  bool read_to_end(std::string &out, double timeout_s) {
    const Clock::time_point start = Clock::now();
    while (since(start) < timeout_s) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        return true;
      }
    }
    return false;
  }

  // Reads until the text holds needle, or timeout_s.
  std::string read_until(const std::string &needle, double timeout_s) {
    std::string out;
    const Clock::time_point start = Clock::now();
    while (out.find(needle) == std::string::npos && since(start) < timeout_s) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0 && errno != EAGAIN) break;
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class Limits : public ::testing::Test {
 protected:
  void serve(const monitor::HttpLimits &limits) {
    web_ = std::make_unique<monitor::WebServer>(limits);
    ASSERT_EQ(web_->start("127.0.0.1", 0), "");
    port_ = web_->port();
  }
  void TearDown() override {
    if (web_) web_->stop();
  }
  // The status of GET path from a fresh client, or -1 without an answer.
  int status_of(const char *path, double timeout_s = 3) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::duration<double>(timeout_s));
    client.set_read_timeout(std::chrono::duration<double>(timeout_s));
    auto res = client.Get(path);
    return res ? res->status : -1;
  }

  std::unique_ptr<monitor::WebServer> web_;
  int port_ = 0;
};

monitor::HttpLimits small() {
  monitor::HttpLimits l;
  l.connections = 4;
  l.event_streams = 2;
  l.idle_s = 1;
  l.request_s = 0.5;
  l.write_s = 1;
  l.head_bytes = 4096;
  l.header_lines = 20;
  l.body_bytes = 1024;
  l.requests_per_connection = 3;
  return l;
}

// A request that never ends in some part is cut at the limit: the server
// answers with an error or closes, and stops reading long before the client
// has sent all it would.
TEST_F(Limits, EndlessHeadsAndBodiesAreCutAtTheirLimit) {
  serve(small());
  struct Case {
    const char *name;
    std::string start;  // sent once
    std::string more;   // then sent again and again
  };
  const std::string long_line = "X-Long: " + std::string(1000, 'a');
  const std::vector<Case> cases = {
      {"endless header lines", "GET /status.json HTTP/1.1\r\nHost: x\r\n", "X-Header: " + std::string(200, 'h') + "\r\n"},
      {"many short header lines", "GET /status.json HTTP/1.1\r\n", "a: b\r\n"},
      {"one endless header line", "GET /status.json HTTP/1.1\r\n" + long_line, std::string(1000, 'a')},
      {"endless request line", "GET /", std::string(1000, 'a')},
      {"GET with a huge length", "GET /status.json HTTP/1.1\r\nContent-Length: 100000000000\r\n\r\n", std::string(4096, 'b')},
      {"POST with a huge length", "POST /status.json HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n", std::string(4096, 'b')},
      {"endless chunked body",
       "POST /status.json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "1000\r\n" + std::string(4096, 'c') + "\r\n"},
  };
  constexpr size_t kMost = 64 << 20;  // what a client would send: far beyond every limit and socket buffer
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Socket s(port_);
    ASSERT_TRUE(s.connected());
    const Clock::time_point start = Clock::now();
    bool open = s.send(c.start);
    size_t sent = c.start.size();
    while (open && sent < kMost && since(start) < 10) {
      open = s.send(c.more, 1);
      sent += c.more.size();
    }
    EXPECT_FALSE(open) << "the server still reads after " << sent << " bytes";
    std::string reply;
    EXPECT_TRUE(s.read_to_end(reply, 5));
    // An answer, if any, is a whole status line (a GET's body is not read:
    // its bytes then fail as the next request).
    EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 ", 0) == 0) << reply.substr(0, 80);
  }
  EXPECT_EQ(status_of("/status.json"), 200);
}

// The whole request must arrive in its time, however it trickles in.
TEST_F(Limits, ARequestThatTricklesInIsEndedAtItsTime) {
  serve(small());
  Socket s(port_);
  ASSERT_TRUE(s.connected());
  const std::string request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's') + "\r\n\r\n";
  const Clock::time_point start = Clock::now();
  bool open = true;
  size_t sent = 0;
  for (; open && sent < request.size(); ++sent) {  // a byte every 50 ms: 7 s for all of it
    open = s.send(request.substr(sent, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(sent, request.size()) << "the whole slow request was read";
  EXPECT_LT(since(start), 4.0);
}

// Idle connections beyond the server's places give theirs away.
TEST_F(Limits, APageRequestAlwaysGetsAnAnswer) {
  serve(small());
  {
    // Connections that never send, and kept-alive ones that sent one request
    // and wait: ten times the places.
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Socket>(port_));
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<Socket>(port_));
      idle.back()->send("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_NE(idle.back()->read_until("{}", 2).find("HTTP/1.1 200"), std::string::npos);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of("/status.json"), 200);
  }
}

TEST_F(Limits, ClientsThatHoldEveryPlaceLeaveTheNextA503) {
  serve(small());
  {
    // Four clients that keep sending a header that never ends hold every
    // place; four more wait for one. The next gets a 503 at once, one it can
    // read; the waiting ones are served once the slow ones' time is up.
    std::vector<std::unique_ptr<Socket>> slow, waiting;
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<Socket>(port_));
      slow.back()->send("GET /status.json HTTP/1.1\r\nX-Slow: ");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string get = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(std::make_unique<Socket>(port_));
      waiting.back()->send(get);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Socket late(port_);
    late.send(get);
    std::string reply;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(late.read_to_end(reply, 3));
    EXPECT_LT(since(start), 0.3) << "answered only once a slow client's time was up";
    EXPECT_EQ(reply.rfind("HTTP/1.1 503", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nbusy: too many connections; retry\n"), std::string::npos) << reply;
    for (auto &w : waiting) {
      std::string answer;
      EXPECT_TRUE(w->read_to_end(answer, 3));
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    }
    EXPECT_EQ(status_of("/status.json"), 200);
  }
}

// Event streams hold at most their share of the places; a stream's place is
// free again when its client leaves.
TEST_F(Limits, EventStreamsAreCappedAndGiveTheirPlaceBack) {
  serve(small());
  auto open_stream = [this] {
    auto s = std::make_unique<Socket>(port_);
    s->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return s;
  };
  auto first = open_stream(), second = open_stream();
  EXPECT_NE(first->read_until("\r\n\r\n", 2).find("text/event-stream"), std::string::npos);
  EXPECT_NE(second->read_until("\r\n\r\n", 2).find("text/event-stream"), std::string::npos);
  EXPECT_EQ(status_of("/events"), 503);
  EXPECT_EQ(status_of("/status.json"), 200);
  first.reset();  // the client leaves; the server finds out at its next write
  int status = -1;
  for (int i = 0; i < 40 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto third = open_stream();
    std::string head = third->read_until("\r\n\r\n", 2);
    status = head.rfind("HTTP/1.1 200", 0) == 0 ? 200 : head.rfind("HTTP/1.1 503", 0) == 0 ? 503 : -1;
  }
  EXPECT_EQ(status, 200);
}

// A kept-alive connection serves a bounded number of requests, and waits a
// bounded time for the next.
TEST_F(Limits, KeepAliveIsBoundedInRequestsAndTime) {
  serve(small());
  Socket s(port_);
  const std::string get = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string replies;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.send(get));
    replies += s.read_until("{}", 2);
  }
  EXPECT_TRUE(s.read_to_end(replies, 2)) << "still open after its last request";
  size_t answers = 0;
  for (size_t at = 0; (at = replies.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++answers;
  EXPECT_EQ(answers, 3u);
  EXPECT_NE(replies.find("Connection: close"), std::string::npos);

  Socket idle(port_);
  ASSERT_TRUE(idle.send(get));
  std::string reply = idle.read_until("{}", 2);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(idle.read_to_end(reply, 4)) << "a kept-alive connection waits for ever";
  EXPECT_GT(since(start), 0.5);
}

}  // namespace
