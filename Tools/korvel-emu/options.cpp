#include "options.h"

#include "seconds.h"

namespace emu {

std::unique_ptr<CLI::App> make_command_line(Options &o, const std::string &default_elf) {
  o.elf = default_elf;
  auto app = cli::make_app("korvel-emu", "korvel-emu [options] [Korvel.elf]",
                           R"(Runs the real Korvel firmware image on an emulated STM32F103xB (Cortex-M3
core, RCC, flash interface, GPIO, AFIO, I2C1, USART2, SysTick, NVIC, SCB) wired
to the simulated sensor board (ICM-20948 with its AK09916, BMP280) on I2C1.
Every byte the firmware sends on USART2 goes to standard output unchanged
(or to a pseudo-terminal with --console pty).
Virtual time: instructions at the configured core clock, idle waiting skipped;
paced to the wall clock unless --fast.
)");
  app->add_option("Korvel.elf", o.elf, "the firmware image (default: the one the build made)")
      ->type_name("")
      ->check(cli::file_name());
  cli::add_common_options(*app, o);
  app->add_option("--record", o.record,
                  "every answer of the bus (acknowledges, bytes read), for\n"
                  "replaying into the host build")
      ->type_name("FILE")
      ->check(cli::file_name());
  CLI::Option *vcd = app->add_option("--vcd", o.vcd,
                                     "the pins as a logic analyser sees them: a value change\n"
                                     "dump (VCD, ns) of PB8 SCL, PB9 SDA and PA2 TX")
                         ->type_name("FILE")
                         ->check(cli::file_name());
  app->add_option_function<std::string>(
         "--vcd-from", [&o](const std::string &text) { cli::parse_seconds(text, o.vcd_from); },
         "the dump starts T simulated seconds after power-on")
      ->type_name("T")
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            sim::Nanos ns = 0;
            return cli::parse_seconds(text, ns) ? std::string() : "not a number of seconds: '" + text + "'";
          },
          ""))
      ->needs(vcd);
  app->add_option_function<std::string>(
         "--vcd-seconds",
         [&o](const std::string &text) {
           cli::parse_seconds(text, o.vcd_length);
           if (o.vcd_length == 0) o.vcd_length = 1;  // too small to count in nanoseconds: still a window
         },
         "and lasts D simulated seconds (default: to the end)")
      ->type_name("D")
      ->check(cli::positive_seconds())
      ->needs(vcd);
  capture::add_replay_options(*app, o.replay, o);
  app->add_flag("--profile", o.profile, "instructions per function per report cycle (standard error)");
  app->add_flag("--quiet", o.quiet, "no summary on standard error");
  app->add_flag("--no-console", o.no_console, "do not print the console bytes (for --profile, benchmarks)")
      ->excludes("--console");
  app->add_option("--gdb", o.gdb_port,
                  "a GDB remote server on 127.0.0.1:PORT (0: a free port, named\n"
                  "on standard error); the core waits halted at the reset\n"
                  "vector until the debugger continues")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  app->add_option(
         "--gdb-bind", o.gdb_bind,
         "the server's address instead of 127.0.0.1 (only on purpose:\nanyone who reaches it controls the board)")
      ->type_name("ADDR")
      ->needs("--gdb");
  app->footer(cli::faults_and_exit_statuses(run::kEmu));
  return app;
}

cli::Outcome parse_options(const std::vector<std::string> &args, const std::string &default_elf, Options &o) {
  return cli::parse(*make_command_line(o, default_elf), args);
}

std::string help_text() {
  Options o;
  return make_command_line(o, "Korvel.elf")->help();
}

}  // namespace emu
