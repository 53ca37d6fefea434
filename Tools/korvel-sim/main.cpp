// korvel-sim: the Korvel firmware on the simulated board, from the command line.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "console_report.h"
#include "host_run.h"
#include "options.h"
#include "plot.h"
#include "trace.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) {
  g_interrupted = 1;
  host::interrupt();
}

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_out(const std::string &name, const char *what) {
  if (name.empty()) return nullptr;
  File f(std::fopen(name.c_str(), "w"));
  if (!f) throw std::runtime_error(std::string("cannot write the ") + what + " file '" + name + "'");
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  korvel_sim::Options opt;
  const cli::Outcome parsed_args = korvel_sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), opt);
  if (const auto status = cli::end_of_parse(parsed_args, "korvel-sim")) return *status;

  host::RunOptions run;
  run.board = opt.board;
  run.max_reports = opt.cycles;
  run.max_time = opt.max_time;
  run.pace = !opt.fast;
  bool want_reports = !opt.csv.empty() || !opt.plot.empty();
  run.keep_console = want_reports;

  File csv, trace;
  std::unique_ptr<pty_console::PtyConsole> pty;
  try {
    // A bad scenario is reported before anything runs.
    sim::Board check(run.board);
    csv = open_out(opt.csv, "CSV");
    trace = open_out(opt.trace, "trace");
    if (!opt.plot.empty()) {
      File probe = open_out(opt.plot, "plot");
    }
    pty = cli::open_console(opt, "korvel-sim");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-sim: %s\n", e.what());
    return cli::kExitBadInput;
  }
  if (trace) {
    std::FILE *t = trace.get();
    run.trace = [t](const sim::BusEvent &e) { std::fputs(sim::format_bus_event(e).c_str(), t); };
  }
  bool paced = run.pace;
  // A reader that goes away (korvel-sim | head) ends the run like Ctrl-C.
  if (pty) {
    pty_console::PtyConsole *p = pty.get();
    run.console = [p](char c) { p->put(static_cast<uint8_t>(c)); };
  } else {
    run.console = [paced](char c) {
      if (std::fputc(static_cast<unsigned char>(c), stdout) == EOF) host::interrupt();
      if (paced && c == '\n' && std::fflush(stdout) == EOF) host::interrupt();
    };
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  if (pty && opt.console_wait && !pty->wait_for_reader([] { return g_interrupted != 0; })) return cli::kExitOk;
  host::RunResult result;
  try {
    result = host::run(run);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "korvel-sim: %s\n", e.what());
    return cli::kExitBadInput;
  }
  std::fflush(stdout);
  if (pty) {
    pty->finish();
    std::fputs(pty->summary("korvel-sim").c_str(), stderr);
  }

  if (want_reports) {
    console::Parsed parsed = console::parse(result.console);
    size_t n = std::min(parsed.reports.size(), result.marks.size());
    std::vector<korvel_sim::Row> rows;
    for (size_t i = 0; i < n; ++i) rows.push_back({&result.marks[i], &parsed.reports[i]});
    if (csv) {
      std::fprintf(csv.get(),
                   "report,time_s,true_roll_deg,true_pitch_deg,true_yaw_deg,true_pressure_pa,true_altitude_m,"
                   "true_temperature_c,roll_deg,pitch_deg,yaw_deg,pressure_hpa,altitude_m,temperature_c\n");
      for (size_t i = 0; i < n; ++i) {
        const auto &t = rows[i].mark->truth;
        const auto &r = *rows[i].report;
        std::fprintf(csv.get(), "%zu,%.6f,%.4f,%.4f,%.4f,%.2f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f\n", i + 1,
                     static_cast<double>(rows[i].mark->start) / 1e9, t.roll_deg, t.pitch_deg, t.yaw_deg,
                     t.pressure_pa, t.altitude_m, t.temperature_c, r.roll, r.pitch, r.yaw, r.pressure_hpa,
                     r.altitude_m, r.temperature_c);
      }
      if (std::fflush(csv.get()) != 0) {
        std::fprintf(stderr, "korvel-sim: cannot write the CSV file '%s'\n", opt.csv.c_str());
        return cli::kExitBadInput;
      }
    }
    if (!opt.plot.empty()) {
      std::string err = korvel_sim::plot(opt.plot, rows);
      if (!err.empty()) {
        std::fprintf(stderr, "korvel-sim: %s\n", err.c_str());
        return cli::kExitBadInput;
      }
    }
  }

  if (result.reason == host::EndReason::ErrorStop) {
    std::fprintf(stderr, "korvel-sim: error stop after %.3f s of simulated time: %s\n",
                 static_cast<double>(result.sim_time) / 1e9, result.message.c_str());
    return cli::kExitErrorStop;
  }
  return cli::kExitOk;
}
