// korvel-monitor's options, on the command line shared by every Korvel
// program. --check takes an optional number of seconds: "--check",
// "--check 5" and "--check=5" all work, and a word after "--check" that is no
// number is the source.
#include "options.h"

#include <charconv>

#include "command_line.h"

namespace monitor {
namespace {

// The whole string must be consumed, so "5" and "0.5" count as numbers, while "5s", "-" and an
// empty string do not. The sign is not judged here: "-5" is a number too, and is left to the
// positive_seconds check on --check.
bool is_number(const std::string &s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Parsed parse_options(const std::vector<std::string> &args) {
  Parsed p;
  Options &o = p.options;
  auto app = cli::make_app("korvel-monitor", "korvel-monitor [options] SOURCE",
                           R"(Reads a Korvel board's console: a serial port (115200 8N1 by default), a
terminal such as the emulated board's pseudo-terminal, a file of console
bytes, or - for standard input. Prints one line per report (a live view in
place on a terminal), checks the board, logs it to CSV and serves a live page.
)");
  CLI::App &a = *app;
  a.add_option("SOURCE", o.source, "serial port, terminal, file, or - (standard input)")->type_name("");
  a.add_flag("--list", o.list, "list the serial ports with their USB description, then exit");
  a.add_option("--baud", o.baud, "serial speed (default 115200; 8N1, no flow control)")
      ->type_name("N")
      ->check(cli::positive_whole_number())
      ->check(CLI::Range(50, 20000000).description(""));
  a.add_option("--csv", o.csv, "one row per report to FILE (- for standard output)")
      ->type_name("FILE")
      ->check(cli::file_name());
  a.add_option("--seconds", o.seconds, "stop after T seconds")->type_name("T")->check(cli::positive_seconds());
  double check_seconds = kDefaultCheckSeconds;
  CLI::Option *check = a.add_option("--check", check_seconds,
                                    "read the console for SECONDS (default 10), then print a\n"
                                    "PASS, WARN or FAIL line per check")
                           ->type_name("[SECONDS]")
                           ->check(cli::positive_seconds());
  int port = 0;
  CLI::Option *http = a.add_option("--http", port, "serve the live page on PORT (0: any free port)")
                          ->type_name("PORT")
                          ->check(cli::whole_number())
                          ->check(CLI::Range(0, 65535).description(""));
  a.add_option("--bind", o.bind, "the page's address (default 127.0.0.1: this computer only)")
      ->type_name("ADDR")
      ->needs(http);
  a.footer(cli::exit_status_help(run::kMonitor));

  // "--check" alone takes the default; a number after it is its value.
  std::vector<std::string> rest;
  bool bare_check = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--check" && !(i + 1 < args.size() && is_number(args[i + 1]))) {
      bare_check = true;
      continue;
    }
    rest.push_back(args[i]);
  }
  cli::Outcome outcome = cli::parse(a, rest);
  if (outcome.kind != cli::Outcome::Kind::Run) {
    p.exit = true;
    p.status = outcome.kind == cli::Outcome::Kind::Help ? run::kExitOk : run::kExitBadInput;
    p.text = outcome.text;
    return p;
  }
  if (bare_check || check->count() > 0) o.check = check_seconds;
  if (http->count() > 0) o.http_port = port;
  if (!o.list && o.source.empty()) {
    p.exit = true;
    p.status = run::kExitBadInput;
    p.text = "a SOURCE is needed (a serial port, a terminal, a file or -); --list shows the serial ports";
  }
  return p;
}

}  // namespace monitor
