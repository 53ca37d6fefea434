#include "options.h"

#include <charconv>
#include <cmath>

namespace emu {
namespace {

bool to_u64(const std::string &s, uint64_t &out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

bool to_seconds(const std::string &s, double &out) {
  if (s.empty()) return false;
  try {
    size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out) && out > 0 && out < 1e7;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string parse_options(const std::vector<std::string> &args, const std::string &default_elf, Options &o) {
  o.elf = default_elf;
  bool elf_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string v;
    auto value = [&]() -> bool {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--no-console") {
      o.no_console = true;
    } else if (a == "--profile") {
      o.profile = true;
    } else if (a == "--scenario") {
      if (!value() || v.empty()) return "--scenario needs a name or a file";
      o.board.scenario = v;
    } else if (a == "--seed") {
      if (!value() || !to_u64(v, o.board.seed)) return "--seed: not a whole number: '" + v + "'";
    } else if (a == "--cycles") {
      if (!value() || !to_u64(v, o.cycles) || o.cycles == 0) return "--cycles: not a positive whole number: '" + v + "'";
    } else if (a == "--seconds") {
      if (!value() || !to_seconds(v, o.seconds)) return "--seconds: not a positive number of seconds: '" + v + "'";
    } else if (a == "--fault") {
      if (!value()) return "--fault needs a fault (see --help)";
      const std::string problem = sim::parse_fault(v, o.board.faults);
      if (!problem.empty()) return "--fault " + v + ": " + problem;
    } else if (a == "--trace") {
      if (!value() || v.empty()) return "--trace needs a file name";
      o.trace = v;
    } else if (a == "--record") {
      if (!value() || v.empty()) return "--record needs a file name";
      o.record = v;
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option '" + a + "' (see --help)";
    } else if (!elf_given) {
      o.elf = a;
      elf_given = true;
    } else {
      return "more than one firmware image named: '" + a + "'";
    }
  }
  return {};
}

std::string help_text() {
  return R"(Usage: korvel-emu [options] [Korvel.elf]

Runs the real Korvel firmware image on an emulated STM32F103xB (Cortex-M3
core, RCC, flash interface, GPIO, AFIO, I2C1, USART2, SysTick, NVIC, SCB) wired
to the simulated sensor board (ICM-20948 with its AK09916, BMP280) on I2C1.
Every byte the firmware sends on USART2 goes to standard output unchanged.
Virtual time: instructions at the configured core clock, idle waiting skipped;
paced to the wall clock unless --fast.

Options:
  --scenario NAME|FILE  the world the board lives in (default: still). Built in:
                        still, tilt, turn, tumble, climb, warmup; or a scenario file
  --seed N              noise seed (default 1)
  --cycles N            stop after N complete reports
  --seconds T           stop after T seconds of simulated time; with --cycles,
                        whichever comes first (without either: until Ctrl-C)
  --fast                do not pace to the wall clock: run as fast as possible
                        (default: paced to real time, like korvel-sim)
  --fault FAULT         inject a fault; repeatable (list below)
  --trace FILE          every bus event with its simulated time
  --record FILE         every answer of the bus (acknowledges, bytes read), for
                        replaying into the host build
  --profile             instructions per function per report cycle (standard error)
  --quiet               no summary on standard error
  --no-console          do not print the console bytes (for --profile, benchmarks)
  -h, --help            this text

Faults (--fault FAULT; times in simulated seconds):
)" + sim::fault_help() +
         R"(
Exit status: 0 at a limit or Ctrl-C; 2 bad option or scenario; 4 the image
cannot be loaded; 10 access to an address no model claims; 11 faulting access
(unaligned peripheral access, write to flash); 12 HardFault; 13 lock-up;
14 the firmware's error stop (interrupts disabled, spinning); 15 an exception
handler's endless loop; 16 hang (waiting for what never comes); 17 stack
overflow; 18 clock or flash settings outside the chip's limits; 19 system
reset requested; 20 something the emulator does not model.
)";
}

}  // namespace emu
