// Robustness sweep of the command lines of korvel-sim and korvel-emu (the
// options they share among them): the input is the argument list, arguments
// separated by NUL bytes, given to both. Whatever it is, parsing ends in a
// run, the help, the version or a one-line reason, without an exception, and a run it
// accepts can end: --fast has a limit, every time is in range. Anything else
// is a finding (abort). Parsing only reads the arguments; no file is opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "../../Tools/korvel-emu/options.h"
#include "../../Tools/korvel-sim/options.h"
#include "seconds.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "options finding: %s\n", what.c_str());
  std::abort();
}

bool has_line_break(const std::vector<std::string> &args) {
  for (const std::string &a : args)
    if (a.find_first_of("\r\n") != std::string::npos) return true;
  return false;
}

template <class Parse>
void check(const char *program, Parse parse, const cli::CommonOptions &o, const std::vector<std::string> &args) {
  cli::Outcome outcome;
  try {
    outcome = parse();
  } catch (const std::exception &e) {
    finding(std::string(program) + ": exception: " + e.what());
  }
  switch (outcome.kind) {
    case cli::Outcome::Kind::Bad:
      // (An argument's own line breaks are echoed in the reason as they are.)
      if (outcome.text.empty() || (outcome.text.find('\n') != std::string::npos && !has_line_break(args)))
        finding(std::string(program) + ": reason not one line: '" + outcome.text + "'");
      break;
    case cli::Outcome::Kind::Help: {
      // The help lists the options; --version is one line, "PROGRAM VERSION".
      const std::string name = std::string(program) + " ";
      const bool version = outcome.text.rfind(name, 0) == 0 && outcome.text.size() > name.size() + 1 &&
                           outcome.text.find('\n') == outcome.text.size() - 1;
      if (!version && outcome.text.find("--scenario") == std::string::npos)
        finding(std::string(program) + ": help without the options");
      break;
    }
    case cli::Outcome::Kind::Run:
      if (o.fast && o.cycles == 0 && o.max_time == 0)
        finding(std::string(program) + ": --fast accepted without a limit");
      if (o.max_time > static_cast<sim::Nanos>(cli::kMaxSeconds * 1e9) + 1)
        finding(std::string(program) + ": --seconds beyond its limit");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(arg);
  if (args.size() > 64) return 0;  // a command line, not a file

  korvel_sim::Options sim_options;
  check(
      "korvel-sim", [&] { return korvel_sim::parse_options(args, sim_options); }, sim_options, args);
  emu::Options emu_options;
  check(
      "korvel-emu", [&] { return emu::parse_options(args, "Korvel.elf", emu_options); }, emu_options, args);
  return 0;
}
