#include "options.h"

namespace emu {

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
    std::string err;
    if (cli::parse_common_option(args, i, o, err)) {
      if (!err.empty()) return err;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--no-console") {
      o.no_console = true;
    } else if (a == "--profile") {
      o.profile = true;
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
)" + cli::common_help() + R"(  --record FILE         every answer of the bus (acknowledges, bytes read), for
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
