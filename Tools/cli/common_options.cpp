#include "common_options.h"

#include <algorithm>
#include <cstdio>

#include "fault_option.h"
#include "seconds.h"

namespace cli {

void add_common_options(CLI::App &app, CommonOptions &o) {
  app.add_option("--scenario", o.board.scenario,
                 "the world the board lives in (default: still). Built in:\n"
                 "still, tilt, turn, tumble, climb, warmup; or a scenario\n"
                 "file of timed keyframes (see docs/korvel-sim.md)")
      ->type_name("NAME|FILE")
      ->check(CLI::Validator(
          [](std::string &text) -> std::string { return text.empty() ? "needs a name or a file" : ""; }, ""));
  app.add_option("--seed", o.board.seed, "noise seed (default 1)")->type_name("N")->check(whole_number());
  app.add_option("--cycles", o.cycles, "stop after N complete reports")->type_name("N")->check(positive_whole_number());
  app.add_option_function<std::string>(
         "--seconds",
         [&o](const std::string &text) {
           parse_seconds(text, o.max_time);      // checked below
           if (o.max_time == 0) o.max_time = 1;  // too small to count in nanoseconds: still a limit
         },
         "stop after T seconds of simulated time (decimals allowed);\n"
         "with --cycles, whichever comes first")
      ->type_name("T")
      ->check(positive_seconds());
  app.add_flag("--fast", o.fast,
               "do not pace to the wall clock: run as fast as possible\n"
               "(default: paced to real time, until Ctrl-C or a limit)");
  app.add_option_function<std::vector<std::string>>(
         "--fault",
         [&o](const std::vector<std::string> &texts) {
           // Faults of one kind would overwrite each other: refused.
           std::vector<std::string> names;
           for (const std::string &t : texts) {
             const std::string name = t.substr(0, t.find('='));
             if (std::find(names.begin(), names.end(), name) != names.end())
               throw CLI::ValidationError("--fault", name + " given twice (each fault can be given once)");
             names.push_back(name);
             parse_fault(t, o.board.faults);  // checked below
           }
         },
         "inject a fault; repeatable, each fault once (list below)")
      ->type_name("FAULT")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            sim::Faults scratch;
            const std::string problem = parse_fault(text, scratch);
            return problem.empty() ? problem : text + ": " + problem;
          },
          ""));
  app.add_option("--trace", o.trace,
                 "every bus event (START, byte written, byte read, STOP,\n"
                 "busy bus) with its simulated time")
      ->type_name("FILE")
      ->check(file_name());
  app.add_option_function<std::string>(
         "--console", [&o](const std::string &where) { o.console_pty = where == "pty"; },
         "pty: the console on a new pseudo-terminal instead of\n"
         "standard output (\"console on /dev/pts/N\" on standard\n"
         "error), raw, at the console's pace (115200 baud) unless\n"
         "--fast; bytes nobody reads are dropped and counted,\n"
         "never waited for (default: stdout)")
      ->type_name("pty|stdout")
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            return text == "pty" || text == "stdout" ? "" : "'pty' or 'stdout', not '" + text + "'";
          },
          ""));
  app.add_option("--console-link", o.console_link,
                 "also a symbolic link at PATH to that terminal, removed\n"
                 "at the end (an existing PATH other than an old link is\n"
                 "refused)")
      ->type_name("PATH")
      ->check(file_name());
  app.add_flag("--console-wait", o.console_wait, "keep the board in reset until a program opens the terminal");
  app.final_callback([&o] {
    if (o.fast && o.cycles == 0 && o.max_time == 0 && !o.ends_by_itself)
      throw CLI::ValidationError("--fast", "needs --cycles or --seconds (it would never end)");
    if (!o.console_pty && !o.console_link.empty()) throw CLI::ValidationError("--console-link", "needs --console pty");
    if (!o.console_pty && o.console_wait) throw CLI::ValidationError("--console-wait", "needs --console pty");
  });
}

std::unique_ptr<pty_console::PtyConsole> open_console(const CommonOptions &o, const std::string &program) {
  if (!o.console_pty) return nullptr;
  // Constructed before the message is printed, since the path comes from the object; if
  // construction throws, no terminal is announced.
  auto pty = std::make_unique<pty_console::PtyConsole>(o.console_link);
  // Set from --fast, before the caller gets the console.
  pty->set_buffered(o.fast);
  std::fprintf(stderr, "%s: console on %s\n", program.c_str(), pty->path().c_str());
  std::fflush(stderr);
  return pty;
}

std::string faults_and_exit_statuses(run::Program program) {
  return "Faults (--fault FAULT; times in simulated seconds):\n" + sim::fault_help() + "\n" + exit_status_help(program);
}

}  // namespace cli
