// The live page as clients use it: /latest.json and /events through an HTTP
// client, bad requests, many clients at once and clients that leave, and the
// page itself in headless Chromium.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "console_report.h"
#include "process.h"

namespace {

using monitor_test::Child;

const std::string kMonitor = KORVEL_MONITOR_PATH;
const std::string kSim = KORVEL_SIM_PATH;

std::string temp_path(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/korvel-web-test-" + std::to_string(::getpid()) + "-" + name;
}

// A monitor serving the console of a tilted board, read from a file; the
// page keeps the last state after the file's end.
class Page : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    console_file_ = new std::string(temp_path("console.txt"));
    Child sim = monitor_test::start({kSim, "--fast", "--cycles", "30", "--scenario", "tilt"});
    std::string console = monitor_test::read_all(sim.out, 30);
    monitor_test::wait_for(sim, 10);
    std::ofstream(*console_file_, std::ios::binary) << console;
    last_ = new console::Report(console::parse(console).reports.back());
    monitor_ = new Child(monitor_test::start({kMonitor, "--http", "0", *console_file_}));
    std::string err = monitor_test::read_until(monitor_->err, "/\n", 20);
    size_t at = err.find("korvel-monitor: http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << err;
    port_ = std::stoi(err.substr(at + 33));
  }
  static void TearDownTestSuite() {
    ::kill(monitor_->pid, SIGINT);
    EXPECT_EQ(monitor_test::wait_for(*monitor_, 10), 0);
    ::unlink(console_file_->c_str());
    delete monitor_;
    delete last_;
    delete console_file_;
  }
  // The latest report, once the monitor has read the whole file.
  static nlohmann::json latest() {
    httplib::Client client("127.0.0.1", port_);
    for (int i = 0; i < 100; ++i) {
      auto res = client.Get("/latest.json");
      if (res && res->status == 200) {
        nlohmann::json j = nlohmann::json::parse(res->body);
        if (j["report"] == 30) return j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  static inline Child *monitor_ = nullptr;
  static inline console::Report *last_ = nullptr;
  static inline std::string *console_file_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(Page, LatestJsonIsTheLastReport) {
  nlohmann::json j = latest();
  ASSERT_FALSE(j.is_null());
  EXPECT_DOUBLE_EQ(j["roll"].get<double>(), last_->roll);
  EXPECT_DOUBLE_EQ(j["pitch"].get<double>(), last_->pitch);
  EXPECT_DOUBLE_EQ(j["yaw"].get<double>(), last_->yaw);
  EXPECT_DOUBLE_EQ(j["pressure"].get<double>(), last_->pressure_hpa);
  EXPECT_DOUBLE_EQ(j["altitude"].get<double>(), last_->altitude_m);
  EXPECT_DOUBLE_EQ(j["temperature"].get<double>(), last_->temperature_c);
  EXPECT_EQ(j["accel"]["z"].get<long>(), last_->accel[2]);
  EXPECT_EQ(j["magn"]["x"].get<long>(), last_->magn[0]);
}

// The event stream opens with the latest state, for any number of clients at
// once; clients that leave mid-stream cost nothing lasting.
TEST_F(Page, EventsForManyClientsAndClientsThatLeave) {
  ASSERT_FALSE(latest().is_null());
  constexpr int kClients = 40;
  std::atomic<int> got_report{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(10, 0);
      std::string stream;
      client.Get("/events", [&](const char *data, size_t n) {
        stream.append(data, n);
        bool done = stream.find("event: report\ndata: {") != std::string::npos &&
                    stream.find("\n\n", stream.find("event: report")) != std::string::npos;
        if (done) ++got_report;
        return !done;  // leave as soon as the first report has come
      });
    });
  }
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(got_report.load(), kClients);
  // Still answering, and promptly.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(2, 0);
  auto res = client.Get("/latest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The verdicts follow the reports within a fraction of a second.
  nlohmann::json s;
  for (int i = 0; i < 100 && (s.is_null() || s["reports"] != 30); ++i) {
    auto status = client.Get("/status.json");
    ASSERT_TRUE(status);
    s = nlohmann::json::parse(status->body);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(s["reports"], 30);
  EXPECT_EQ(s["motion_sensor"], "ICM-20948");
  EXPECT_FALSE(s["check"].empty());
}

TEST_F(Page, BadRequestsGetAStatusNotACrash) {
  ASSERT_FALSE(latest().is_null());
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(5, 0);
  auto status_of = [&client](const char *path) {
    auto res = client.Get(path);
    return res ? res->status : -1;
  };
  EXPECT_EQ(status_of("/nothing-here"), 404);
  EXPECT_EQ(status_of("/../../etc/passwd"), 404);
  auto post = client.Post("/latest.json", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_GE(post->status, 400);
  // Garbage on a raw connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  const char garbage[] = "\x01\x02 NOT HTTP AT ALL\r\n\r\n";
  ASSERT_GT(::write(fd, garbage, sizeof garbage - 1), 0);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  char buf[64];
  for (ssize_t n; reply.size() < 12 && (n = ::read(fd, buf, sizeof buf)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  EXPECT_EQ(status_of("/latest.json"), 200);
  // The scripts come from the distribution's files.
  auto three = client.Get("/three.min.js");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->status, 200);
  EXPECT_NE(three->body.find("THREE"), std::string::npos);
  EXPECT_EQ(status_of("/chart.min.js"), 200);
}

// Clients that try to hold the page with the monitor's own limits: event
// streams and idle connections beyond its places, a header that never ends.
TEST_F(Page, StreamsAndIdleConnectionsBeyondItsPlacesLeaveThePageAnswering) {
  ASSERT_FALSE(latest().is_null());
  auto connect = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return fd;
  };
  auto answered = [] {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5, 0);
    auto res = client.Get("/latest.json");
    return res ? res->status : -1;
  };
  std::vector<int> fds;
  const std::string events = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 70; ++i) {
    fds.push_back(connect());
    ASSERT_EQ(::send(fds.back(), events.data(), events.size(), MSG_NOSIGNAL), static_cast<ssize_t>(events.size()));
  }
  EXPECT_EQ(answered(), 200) << "with 70 event streams open";
  for (int i = 0; i < 200; ++i) fds.push_back(connect());
  EXPECT_EQ(answered(), 200) << "with 200 idle connections as well";
  for (int fd : fds) ::close(fd);

  // 4 KB header lines, for ever: the monitor stops reading within its limit.
  int fd = connect();
  const std::string line = "X-Filler: " + std::string(4096, 'f') + "\r\n";
  std::string start = "GET /latest.json HTTP/1.1\r\n";
  size_t sent = 0;
  ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  for (ssize_t n; sent < (size_t{256} << 20) && (n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL)) > 0;)
    sent += static_cast<size_t>(n);
  ::close(fd);
  EXPECT_LT(sent, size_t{256} << 20);
  EXPECT_EQ(answered(), 200);
}

// Headless Chromium from the distribution.
std::vector<std::string> chromium(const std::string &profile, const std::vector<std::string> &args,
                                  const std::string &size = "1280,900") {
  std::vector<std::string> argv = {"/usr/bin/chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--enable-logging=stderr",
                                   "--window-size=" + size};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

size_t file_size(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

TEST_F(Page, LoadsInHeadlessChromium) {
  ASSERT_FALSE(latest().is_null());
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  const std::string profile = temp_path("chromium");
  Child dom = monitor_test::start(chromium(profile + "-dom", {"--dump-dom", url}));
  std::string html = monitor_test::read_all(dom.out, 60);
  std::string log = monitor_test::read_all(dom.err, 10);
  EXPECT_EQ(monitor_test::wait_for(dom, 30), 0) << log;
  char roll[32];
  std::snprintf(roll, sizeof roll, "%.2f", last_->roll);
  EXPECT_NE(html.find(std::string("id=\"roll\">") + roll + "<"), std::string::npos) << roll << "\n" << html;
  EXPECT_NE(html.find("id=\"check\""), std::string::npos);
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
  EXPECT_NE(html.find("<pre id=\"script_errors\" style=\"display:none;color:#b00020\"></pre>"), std::string::npos)
      << "script errors on the page";
  // Nothing clipped or wider than the window (the page says so as it says
  // script errors) at the common window widths.
  for (const char *size : {"1400,900", "1920,1080", "1024,768"}) {
    Child wide = monitor_test::start(chromium(profile + "-" + size, {"--dump-dom", url}, size));
    std::string page = monitor_test::read_all(wide.out, 60);
    monitor_test::read_all(wide.err, 10);
    EXPECT_EQ(monitor_test::wait_for(wide, 30), 0);
    EXPECT_NE(page.find("<pre id=\"script_errors\" style=\"display:none;color:#b00020\"></pre>"), std::string::npos)
        << size << ": " << page.substr(page.find("script_errors"), 300);
    std::filesystem::remove_all(profile + "-" + size);
  }

  // A screenshot of the page is not blank: it holds far more than one of an empty page.
  const std::string shot = temp_path("page.png"), blank = temp_path("blank.png");
  Child a = monitor_test::start(chromium(profile + "-a", {"--screenshot=" + shot, url}));
  Child b = monitor_test::start(chromium(profile + "-b", {"--screenshot=" + blank, "about:blank"}));
  monitor_test::read_all(a.err, 60);
  monitor_test::read_all(b.err, 60);
  EXPECT_EQ(monitor_test::wait_for(a, 30), 0);
  EXPECT_EQ(monitor_test::wait_for(b, 30), 0);
  EXPECT_GT(file_size(blank), 0u);
  EXPECT_GT(file_size(shot), 10 * file_size(blank)) << shot;
  if (const char *keep = std::getenv("KORVEL_SCREENSHOT")) {
    std::ifstream in(shot, std::ios::binary);
    std::ofstream(keep, std::ios::binary) << in.rdbuf();
  }
  ::unlink(shot.c_str());
  ::unlink(blank.c_str());
  for (const char *p : {"-dom", "-a", "-b"}) std::filesystem::remove_all(profile + p);
}

}  // namespace
