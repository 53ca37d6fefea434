// korvel-emu: the real firmware image on the emulated board.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "options.h"
#include "waveform/pin_waveform.h"
#include "report.h"
#include "trace.h"

namespace {

emu::Machine *g_machine = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) {
  g_interrupted = 1;
  if (g_machine != nullptr) g_machine->interrupt();
}

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char **argv) {
  emu::Options opt;
  const cli::Outcome parsed_args =
      emu::parse_options(std::vector<std::string>(argv + 1, argv + argc), KORVEL_DEFAULT_ELF, opt);
  if (const auto status = cli::end_of_parse(parsed_args, "korvel-emu")) return *status;

  std::unique_ptr<std::FILE, FileCloser> trace;
  if (!opt.trace.empty()) {
    trace.reset(std::fopen(opt.trace.c_str(), "w"));
    if (!trace) {
      std::fprintf(stderr, "korvel-emu: cannot write the trace file '%s'\n", opt.trace.c_str());
      return cli::kExitBadInput;
    }
  }

  std::unique_ptr<emu::PinWaveform> waveform;
  if (!opt.vcd.empty()) {
    emu::VcdWriter::Window window;
    window.from = opt.vcd_from;
    if (opt.vcd_length > 0) window.length = opt.vcd_length;
    std::vector<emu::PinWaveform::Hold> holds;
    const sim::Faults &f = opt.board.faults;
    if (f.busy_for > 0 && f.busy_from != UINT64_MAX) {
      holds.push_back({f.busy_from, f.busy_from > UINT64_MAX - f.busy_for ? UINT64_MAX : f.busy_from + f.busy_for});
    }
    try {
      waveform = std::make_unique<emu::PinWaveform>(opt.vcd, window, holds);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return cli::kExitBadInput;
    }
  }

  std::unique_ptr<pty_console::PtyConsole> pty;
  try {
    pty = cli::open_console(opt, "korvel-emu");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    return cli::kExitBadInput;
  }

  emu::MachineConfig cfg;
  cfg.i2c_pins = waveform.get();
  cfg.uart_pins = waveform.get();
  cfg.elf_path = opt.elf;
  cfg.board = opt.board;
  cfg.max_reports = opt.cycles;
  cfg.max_time = opt.max_time;
  cfg.profile = opt.profile;
  cfg.record = !opt.record.empty();
  cfg.pace = !opt.fast;
  if (pty) {
    pty_console::PtyConsole *p = pty.get();
    cfg.console = [p](uint8_t b) { p->put(b); };
  } else if (!opt.no_console) {
    const bool paced = cfg.pace;
    cfg.console = [paced](uint8_t b) {
      std::fputc(b, stdout);
      if (paced && b == '\n') std::fflush(stdout);
    };
  }
  if (trace) {
    std::FILE *t = trace.get();
    cfg.trace = [t](const sim::BusEvent &e) { std::fputs(sim::format_bus_event(e).c_str(), t); };
  }

  std::unique_ptr<emu::Machine> machine;
  try {
    machine = std::make_unique<emu::Machine>(cfg);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    const std::string what = e.what();
    return what.rfind(opt.elf, 0) == 0 ? cli::kExitBadImage : cli::kExitBadInput;
  }
  g_machine = machine.get();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // The board stays in reset (the machine has not started) until a reader comes.
  if (pty && opt.console_wait && !pty->wait_for_reader([] { return g_interrupted != 0; })) return cli::kExitOk;
  const auto t0 = std::chrono::steady_clock::now();
  const emu::StopInfo stop = machine->run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fflush(stdout);
  g_machine = nullptr;

  if (cfg.record) {
    try {
      machine->recording().save(opt.record);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return cli::kExitBadInput;
    }
  }
  const bool waveform_written = !waveform || waveform->finish(machine->now());
  if (stop.kind != emu::StopKind::Limit) {
    std::fprintf(stderr, "korvel-emu: %s\n", stop.message.c_str());
  }
  if (!opt.quiet) std::fputs(emu::summary(*machine, stop, wall).c_str(), stderr);
  if (pty) {
    pty->finish();
    if (!opt.quiet) std::fputs(pty->summary("korvel-emu").c_str(), stderr);
  }
  if (opt.profile) std::fputs(emu::profile_table(*machine).c_str(), stderr);
  if (!waveform_written) {
    std::fprintf(stderr, "korvel-emu: %s\n", waveform->error().c_str());
    return cli::kExitBadInput;
  }
  return static_cast<int>(stop.kind);
}
