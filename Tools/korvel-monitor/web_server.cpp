// The live page's server.
#include "web_server.h"

#include <httplib.h>

#include "bounded_http.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace monitor {
namespace {

using nlohmann::json;

// Where the page's script takes its first state.
constexpr std::string_view kInitialMarker = "/*KORVEL_INITIAL_STATE*/null";
constexpr size_t kHistory = 300;  // reports a page's charts start with (as many as they hold)
constexpr auto kHeartbeat = std::chrono::seconds(1);

json axes(const std::array<long, 3> &v) { return json{{"x", v[0]}, {"y", v[1]}, {"z", v[2]}}; }

// A value the firmware printed as nan or inf has no JSON number: null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

bool read_file(const char *path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

void serve_script(const char *path, httplib::Response &res) {
  std::string body;
  if (!read_file(path, body)) {
    res.status = 500;
    res.set_content(std::string("missing ") + path + " (install the distribution's package)\n", "text/plain");
    return;
  }
  res.set_header("Cache-Control", "max-age=3600");
  res.set_content(body, "application/javascript");
}

}  // namespace

std::string report_json(const Received &r) {
  const console::Report &p = r.report;
  json j{{"report", r.number},
         {"time_s", r.time_s},
         {"period_s", r.period_s > 0 ? json(r.period_s) : json(nullptr)},
         {"roll", number(p.roll)},
         {"pitch", number(p.pitch)},
         {"yaw", number(p.yaw)},
         {"accel", axes(p.accel)},
         {"gyro", axes(p.gyro)},
         {"magn", axes(p.magn)},
         {"pressure", number(p.pressure_hpa)},
         {"altitude", number(p.altitude_m)},
         {"temperature", number(p.temperature_c)}};
  return j.dump();
}

std::string status_json(const std::vector<CheckLine> &check, const Snapshot &s) {
  json lines = json::array();
  for (const CheckLine &l : check) {
    lines.push_back({{"verdict", verdict_name(l.verdict)},
                     {"name", l.name},
                     {"measured", l.measured},
                     {"expected", l.expected},
                     {"advice", l.advice}});
  }
  auto found = [](const std::optional<bool> &f, const char *name) {
    return f ? json(*f ? name : "NULL") : json(nullptr);
  };
  json j{{"check", lines},
         {"motion_sensor", found(s.motion_found, "ICM-20948")},
         {"pressure_sensor", found(s.pressure_found, "BMP280")},
         {"reports", s.counts.reports},
         {"malformed", s.counts.malformed},
         {"data_age_s", s.last_data_s >= 0 ? json(s.now_s - s.last_data_s) : json(nullptr)}};
  return j.dump();
}

WebServer::WebServer(const HttpLimits &limits) : server_(std::make_unique<BoundedServer>(limits)) {
  BoundedServer &svr = *server_;
  svr.Get("/", [this](const httplib::Request &, httplib::Response &res) {
    // The page arrives with the latest state in it, so it shows the board at
    // once, before its event stream has delivered anything.
    std::string initial;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string history = "[";
      for (const std::string &r : history_) history += (history.size() > 1 ? "," : "") + r;
      history += "]";
      initial = "{\"history\":" + history + ",\"status\":" + (status_.empty() ? std::string("null") : status_) + "}";
    }
    std::string safe;  // no "</script>" can end the script early: '<' only occurs in strings
    for (char c : initial) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    std::string page = kIndexHtml;
    size_t at = page.find(kInitialMarker);
    if (at != std::string::npos) page.replace(at, kInitialMarker.size(), safe);
    res.set_header("Cache-Control", "no-store");
    res.set_content(page, "text/html");
  });
  svr.Get("/three.min.js", [](const httplib::Request &, httplib::Response &res) { serve_script(kThreeJsPath, res); });
  svr.Get("/chart.min.js", [](const httplib::Request &, httplib::Response &res) { serve_script(kChartJsPath, res); });
  svr.Get("/latest.json", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_header("Cache-Control", "no-store");
    if (report_.empty()) {
      res.status = 503;
      res.set_content(R"({"error":"no report yet"})", "application/json");
      return;
    }
    res.set_content(report_, "application/json");
  });
  svr.Get("/status.json", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_header("Cache-Control", "no-store");
    res.set_content(status_.empty() ? "{}" : status_, "application/json");
  });
  svr.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    std::shared_ptr<void> place = server_->take_event_stream();
    if (!place) {
      res.status = 503;
      res.set_header("Retry-After", "1");
      res.set_content("busy: too many event streams\n", "text/plain");
      return;
    }
    // The stream starts with the latest state, then follows every change;
    // a comment every second keeps it open and finds a client that left.
    res.set_chunked_content_provider(
        "text/event-stream", [this, place, seen = uint64_t{0}](size_t, httplib::DataSink &sink) mutable {
          (void)place;  // held for the stream's life
          std::string out;
          {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, kHeartbeat, [&] { return stopping_ || version_ != seen; });
            if (stopping_) return false;
            if (version_ != seen) {
              seen = version_;
              if (!report_.empty()) out += "event: report\ndata: " + report_ + "\n\n";
              if (!status_.empty()) out += "event: status\ndata: " + status_ + "\n\n";
            }
          }
          if (out.empty()) out = ": alive\n\n";
          return sink.write(out.data(), out.size());
        });
  });
}

WebServer::~WebServer() { stop(); }

void WebServer::serve_connection(int fd) { server_->serve(fd); }

std::string WebServer::start(const std::string &address, int port) {
  BoundedServer &svr = *server_;
  int bound = port == 0 ? svr.bind_to_any_port(address) : (svr.bind_to_port(address, port) ? port : -1);
  if (bound < 0) return "cannot serve on " + address + ":" + std::to_string(port);
  svr.prepare_listening_socket();
  port_ = bound;
  thread_ = std::thread([&svr] { svr.listen_after_bind(); });
  return "";
}

void WebServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void WebServer::publish_report(const Received &r) {
  std::string j = report_json(r);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(j);
    history_.push_back(report_);
    if (history_.size() > kHistory) history_.pop_front();
    ++version_;
  }
  changed_.notify_all();
}

void WebServer::publish_status(const std::string &j) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = j;
    ++version_;
  }
  changed_.notify_all();
}

}  // namespace monitor
