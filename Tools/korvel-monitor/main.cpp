// korvel-monitor: reads a Korvel board's console, prints its reports, checks
// the board, logs it to CSV and serves a live page. The board is a real one
// behind the run interface (serial_board.h): the reading, the time limit and
// the end of the console are the board's; the program's work between reads
// is its own.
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
#include "serial_board.h"
#include "web_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
serial::SerialBoard *g_board = nullptr;
void on_signal(int) {
  g_stop = 1;
  if (g_board != nullptr) g_board->interrupt();
}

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
  std::vector<serial::PortInfo> ports = serial::list_ports(error);
  if (!error.empty()) {
    std::fprintf(stderr, "korvel-monitor: %s\n", error.c_str());
    return run::kExitCannotOpen;
  }
  if (ports.empty()) std::fprintf(stderr, "korvel-monitor: no serial ports found\n");
  for (const serial::PortInfo &p : ports) {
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

  serial::Opened opened = serial::open_source(opt.source, opt.baud);
  if (!opened.source) {
    std::fprintf(stderr, "korvel-monitor: %s\n", opened.error.c_str());
    return run::kExitCannotOpen;
  }
  serial::SerialBoard board(std::move(opened.source), kReadTimeoutMs);
  const serial::Source &source = board.source();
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
  int stdout_error = 0;  // the first failed write to standard output (EPIPE: its reader left)
  auto check_stdout = [&stdout_error] {
    if (stdout_error == 0 && std::ferror(stdout) != 0) stdout_error = errno != 0 ? errno : EIO;
    return stdout_error == 0;
  };
  double next_status_s = 0, last_status_s = -1;
  uint64_t status_reports = 0;
  // The page's verdicts: once a second, and soon after new reports.
  auto serve_page = [&] {
    if (!opt.http_port) return;
    const double t = now_s();
    uint64_t reports = log.snapshot(t, false).counts.reports;
    if (t >= next_status_s || (reports != status_reports && t >= last_status_s + kStatusSoonS)) {
      publish_status();
      status_reports = reports;
      last_status_s = t;
      next_status_s = t + kStatusEveryS;
    }
  };
  board.before_read = serve_page;
  board.after_read = [&](std::string_view bytes, run::Nanos) {
    if (!bytes.empty()) log.feed(bytes, now_s());
    if (print && !live && !bytes.empty()) std::fflush(stdout);
    if (print && !check_stdout()) board.interrupt();  // the reader of standard output went away
  };
  run::Setup setup;  // console and reports only: a real board has no more
  if (limit_s > 0) setup.limits.time = static_cast<run::Nanos>(limit_s * 1e9);
  g_board = &board;
  if (g_stop != 0) board.interrupt();  // a signal before the run began
  const run::End end = board.run(setup);
  g_board = nullptr;
  // After the console's end the page keeps serving the last state until
  // Ctrl-C (or the limit).
  if (end.reason == run::EndReason::SourceEnded && opt.http_port) {
    while (g_stop == 0 && !(limit_s > 0 && now_s() >= limit_s)) {
      serve_page();
      ::usleep(kReadTimeoutMs * 1000);
    }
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
