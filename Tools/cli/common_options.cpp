#include "common_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace cli {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool to_u64(std::string_view s, uint64_t &out) {
  if (!all_digits(s)) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Usage line first, then what the program does, the options and the footer;
// an option shows its value's name only ("--fault FAULT").
class Layout : public CLI::Formatter {
 public:
  explicit Layout(std::string usage) : usage_(std::move(usage)) { column_width(24); }

  std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
    return "Usage: " + usage_ + "\n\n" + app->get_description() + make_positionals(app) +
           make_groups(app, CLI::AppFormatMode::Normal) + "\n" + app->get_footer();
  }
  std::string make_option_opts(const CLI::Option *opt) const override {
    return opt->get_type_name().empty() ? std::string() : " " + opt->get_type_name();
  }

 private:
  std::string usage_;
};

}  // namespace

CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        uint64_t v = 0;
        return to_u64(text, v) ? std::string() : "not a whole number: '" + text + "'";
      },
      "");
}

CLI::Validator positive_whole_number() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        uint64_t v = 0;
        return to_u64(text, v) && v > 0 ? std::string() : "not a positive whole number: '" + text + "'";
      },
      "");
}

CLI::Validator positive_seconds() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        sim::Nanos ns = 0;
        const bool positive = text.find_first_of("123456789") != std::string::npos;
        return sim::parse_seconds(text, ns) && positive ? std::string()
                                                        : "not a positive number of seconds: '" + text + "'";
      },
      "");
}

CLI::Validator file_name() {
  return CLI::Validator([](std::string &text) -> std::string { return text.empty() ? "needs a file name" : ""; }, "");
}

std::unique_ptr<CLI::App> make_app(const std::string &program, const std::string &usage,
                                   const std::string &description) {
  auto app = std::make_unique<CLI::App>(description, program);
  app->formatter(std::make_shared<Layout>(usage));
  app->set_help_flag("-h,--help", "this text");
  return app;
}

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
           sim::parse_seconds(text, o.max_time);  // checked below
           if (o.max_time == 0) o.max_time = 1;   // too small to count in nanoseconds: still a limit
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
             sim::parse_fault(t, o.board.faults);  // checked below
           }
         },
         "inject a fault; repeatable, each fault once (list below)")
      ->type_name("FAULT")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            sim::Faults scratch;
            const std::string problem = sim::parse_fault(text, scratch);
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
  auto pty = std::make_unique<pty_console::PtyConsole>(o.console_link);
  pty->set_buffered(o.fast);
  std::fprintf(stderr, "%s: console on %s\n", program.c_str(), pty->path().c_str());
  std::fflush(stderr);
  return pty;
}

std::string faults_and_exit_statuses(Program program) {
  return "Faults (--fault FAULT; times in simulated seconds):\n" + sim::fault_help() + "\n" + exit_status_help(program);
}

std::string exit_status_help(Program program) {
  std::string out = "Exit status:\n";
  for (const ExitStatusEntry &e : kExitStatuses) {
    if ((e.programs & program) == 0) continue;
    char code[8];
    std::snprintf(code, sizeof code, "  %-4d", e.status);
    out += code + std::string(e.meaning) + "\n";
  }
  return out;
}

Outcome parse(CLI::App &app, const std::vector<std::string> &args) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    return {Outcome::Kind::Help, app.help()};
  } catch (const CLI::ExtrasError &) {
    const std::vector<std::string> extra = app.remaining();
    const std::string first = extra.empty() ? std::string("?") : extra.front();
    return {Outcome::Kind::Bad, "unknown argument '" + first + "' (see --help)"};
  } catch (const CLI::ArgumentMismatch &e) {
    // CLI11 says "--seed: 1 required N missing" or "--seed: At Most 1 required but received 2".
    const std::string what = e.what();
    const std::string option = what.substr(0, what.find(':'));
    if (what.find("missing") != std::string::npos) return {Outcome::Kind::Bad, "option " + option + " needs a value"};
    return {Outcome::Kind::Bad, "option " + option + " given more than once"};
  } catch (const CLI::ParseError &e) {
    return {Outcome::Kind::Bad, e.what()};
  }
  return {};
}

std::optional<int> end_of_parse(const Outcome &outcome, const char *program) {
  switch (outcome.kind) {
    case Outcome::Kind::Run: return std::nullopt;
    case Outcome::Kind::Help: std::fputs(outcome.text.c_str(), stdout); return kExitOk;
    case Outcome::Kind::Bad: break;
  }
  std::fprintf(stderr, "%s: %s\n", program, outcome.text.c_str());
  return kExitBadInput;
}

}  // namespace cli
