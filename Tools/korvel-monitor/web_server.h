// The live page: HTTP (cpp-httplib) on one address, the page itself, the
// distribution's three.js and Chart.js, /latest.json and Server-Sent Events at
// /events. Reports and the check's verdicts are published to it by the
// reading thread; each client's stream only reads the latest state, so a slow
// or vanished client costs nothing lasting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_check.h"
#include "http_limits.h"
#include "report_log.h"

namespace monitor {

class BoundedServer;

// Where the distribution installs the scripts the page uses.
inline constexpr const char *kThreeJsPath = "/usr/share/javascript/three/build/three.min.js";
inline constexpr const char *kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";

// The page's HTML (web/index.html, built in).
extern const char *const kIndexHtml;

// The report as JSON: the page's element ids as field names.
std::string report_json(const Received &r);
// The check's verdicts, the detection lines and the age of the data as JSON.
std::string status_json(const std::vector<CheckLine> &check, const Snapshot &s);

class WebServer {
 public:
  explicit WebServer(const HttpLimits &limits = {});
  ~WebServer();
  WebServer(const WebServer &) = delete;
  WebServer &operator=(const WebServer &) = delete;

  // Binds to address:port (0: any free port) and serves on a thread of its
  // own. Returns "" or what went wrong.
  std::string start(const std::string &address, int port);
  int port() const { return port_; }
  void stop();

  // Serves one connected socket as the server serves each client, on the
  // calling thread (for the fuzz target: no thread, no listening socket).
  void serve_connection(int fd);

  void publish_report(const Received &r);
  void publish_status(const std::string &json);

 private:
  std::unique_ptr<BoundedServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  uint64_t version_ = 0;
  std::string report_;               // latest report JSON, "" before the first
  std::deque<std::string> history_;  // the latest reports' JSON, for a page's charts at load
  std::string status_;               // latest status JSON
};

}  // namespace monitor
