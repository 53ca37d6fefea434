// korvel-monitor: reads a Korvel board's console, prints its reports, checks
// the board, logs it to CSV and serves a live page.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include "board_check.h"
#include "options.h"
#include "outputs.h"
#include "report_log.h"
#include "report_output.h"
#include "source.h"
#include "web_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr int kReadTimeoutMs = 100;          // how soon Ctrl-C and the limits are noticed
constexpr double kLiveCheckWindowS = 10;     // the page's verdicts cover the last 10 s
constexpr size_t kMaxWindowReports = 65536;  // bounds memory however long the run
constexpr double kStatusEveryS = 1;          // the page's verdicts and "no data" notice
constexpr double kStatusSoonS = 0.2;         // at most this often when reports arrive

using Clock = std::chrono::steady_clock;

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f != nullptr && f != stdout) std::fclose(f);
  }
};

int list(std::FILE *out) {
  std::string error;
  std::vector<monitor::PortInfo> ports = monitor::list_ports(error);
  if (!error.empty()) {
    std::fprintf(stderr, "korvel-monitor: %s\n", error.c_str());
    return run::kExitCannotOpen;
  }
  if (ports.empty()) std::fprintf(stderr, "korvel-monitor: no serial ports found\n");
  for (const monitor::PortInfo &p : ports) {
    std::string line = p.name;
    if (!p.description.empty()) line += "  " + p.description;
    if (!p.usb.empty()) line += "  (" + p.usb + ")";
    std::fprintf(out, "%s\n", line.c_str());
  }
  return run::kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  // With a standard descriptor closed, the CSV file would be opened on it and
  // take the display: each gets /dev/null first.
  cli::ensure_standard_descriptors();
  monitor::Parsed parsed = monitor::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.exit) {
    std::FILE *to = parsed.status == run::kExitOk ? stdout : stderr;
    std::fprintf(to, parsed.status == run::kExitOk ? "%s" : "korvel-monitor: %s\n", parsed.text.c_str());
    return parsed.status;
  }
  const monitor::Options &opt = parsed.options;
  if (opt.list) return list(stdout);

  const Clock::time_point start = Clock::now();
  auto now_s = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  monitor::Opened opened = monitor::open_source(opt.source, opt.baud);
  if (!opened.source) {
    std::fprintf(stderr, "korvel-monitor: %s\n", opened.error.c_str());
    return run::kExitCannotOpen;
  }
  monitor::Source &source = *opened.source;
  if (!opened.warning.empty()) std::fprintf(stderr, "korvel-monitor: %s\n", opened.warning.c_str());

  std::unique_ptr<std::FILE, FileCloser> csv;
  if (!opt.csv.empty()) {
    csv.reset(opt.csv == "-" ? stdout : std::fopen(opt.csv.c_str(), "w"));
    if (!csv) {
      std::fprintf(stderr, "korvel-monitor: cannot write the CSV file '%s'\n", opt.csv.c_str());
      return run::kExitBadInput;
    }
    std::fputs(monitor::csv_header().c_str(), csv.get());
  }

  const double window_s = opt.check ? *opt.check + 1 : kLiveCheckWindowS;
  monitor::ReportLog log(window_s, kMaxWindowReports);

  monitor::WebServer web;
  if (opt.http_port) {
    std::string error = web.start(opt.bind, *opt.http_port);
    if (!error.empty()) {
      std::fprintf(stderr, "korvel-monitor: %s\n", error.c_str());
      return run::kExitBadInput;
    }
    std::string host = opt.bind.find(':') != std::string::npos ? "[" + opt.bind + "]" : opt.bind;
    std::fprintf(stderr, "korvel-monitor: http://%s:%d/\n", host.c_str(), web.port());
  }

  // Per report: the terminal (unless checking or the CSV goes there), the CSV, the page.
  const bool print = !opt.check && opt.csv != "-";
  const bool live = print && ::isatty(STDOUT_FILENO) == 1;
  monitor::LiveView view(stdout);
  auto publish_status = [&] {
    monitor::Snapshot s = log.snapshot(now_s());
    // The window's verdicts over the time actually read, up to the window.
    const double seconds = std::min(s.now_s, kLiveCheckWindowS);
    web.publish_status(monitor::status_json(monitor::check_board(s, source.timed(), seconds, opened.users), s));
  };
  log.on_detection([&](console::Sensor sensor, bool found) {
    if (!print || live) return;
    std::string_view text = sensor == console::Sensor::Motion
                                ? (found ? console::kMotionFound : console::kMotionNull)
                                : (found ? console::kPressureFound : console::kPressureNull);
    std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
  });
  log.on_report([&](const monitor::Received &r) {
    if (live) {
      view.draw(r, log.snapshot(r.time_s, false));
    } else if (print) {
      std::printf("%s\n", monitor::report_line(r).c_str());
    }
    if (csv) std::fputs(monitor::csv_row(r).c_str(), csv.get());
    // The verdicts follow on the next tick of the loop: a check per report
    // would cost as much as the window holds, for every report of a file.
    if (opt.http_port) web.publish_report(r);
  });

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  const double limit_s = opt.check ? *opt.check : opt.seconds;
  char buffer[4096];
  bool ended = false;
  int stdout_error = 0;  // the first failed write to standard output (EPIPE: its reader left)
  auto check_stdout = [&stdout_error] {
    if (stdout_error == 0 && std::ferror(stdout) != 0) stdout_error = errno != 0 ? errno : EIO;
    return stdout_error == 0;
  };
  double next_status_s = 0, last_status_s = -1;
  uint64_t status_reports = 0;
  while (g_stop == 0) {
    double t = now_s();
    if (limit_s > 0 && t >= limit_s) break;
    // The page's verdicts: once a second, and soon after new reports.
    if (opt.http_port) {
      uint64_t reports = log.snapshot(t, false).counts.reports;
      if (t >= next_status_s || (reports != status_reports && t >= last_status_s + kStatusSoonS)) {
        publish_status();
        status_reports = reports;
        last_status_s = t;
        next_status_s = t + kStatusEveryS;
      }
    }
    if (ended) {
      // The page keeps serving the last state until Ctrl-C (or the limit).
      if (!opt.http_port) break;
      ::usleep(kReadTimeoutMs * 1000);
      continue;
    }
    long n = source.read(buffer, sizeof buffer, kReadTimeoutMs);
    if (n < 0) {
      ended = true;
    } else if (n > 0) {
      log.feed(std::string_view(buffer, static_cast<size_t>(n)), now_s());
    }
    if (print && !live && n != 0) std::fflush(stdout);
    if (print && !check_stdout()) break;
  }
  const double read_s = now_s();
  view.finish();
  web.stop();

  int status = run::kExitOk;
  if (csv && (std::fflush(csv.get()) != 0 || std::ferror(csv.get()) != 0)) {
    std::fprintf(stderr, "korvel-monitor: cannot write the CSV file '%s'\n", opt.csv.c_str());
    status = run::kExitWriteFailed;
  }
  if (opt.check) {
    monitor::Snapshot s = log.snapshot(read_s);
    double seconds = source.timed() ? std::min(read_s, *opt.check) : read_s;
    std::vector<monitor::CheckLine> lines = monitor::check_board(s, source.timed(), seconds, opened.users);
    std::fputs(monitor::format_check(lines).c_str(), stdout);
    if (monitor::any_failed(lines)) status = run::kExitCheckFailed;
  }
  std::fflush(stdout);
  check_stdout();
  // A reader that left ends the run as Ctrl-C does; any other failed write
  // (a full disk) is a failure.
  if (stdout_error != 0 && stdout_error != EPIPE && opt.csv != "-") {
    std::fprintf(stderr, "korvel-monitor: cannot write standard output: %s\n", std::strerror(stdout_error));
    status = run::kExitWriteFailed;
  }
  return status;
}
