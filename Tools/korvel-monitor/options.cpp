// korvel-monitor's options, parsed with CLI11. --check takes an optional
// number of seconds: "--check", "--check 5" and "--check=5" all work, and a
// word after "--check" that is no number is the source.
#include "options.h"

#include <CLI/CLI.hpp>
#include <charconv>

namespace monitor {
namespace {

bool is_number(const std::string &s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Parsed parse_options(const std::vector<std::string> &args) {
  Parsed p;
  Options &o = p.options;
  CLI::App app{
      "korvel-monitor: reads a Korvel board's console (a serial port, a terminal such as the emulated\n"
      "board's, a file, or - for standard input), prints one line per report, checks the board, logs\n"
      "it and serves a live page.",
      "korvel-monitor"};
  app.add_option("SOURCE", o.source, "serial port, terminal, file of console bytes, or - (standard input)");
  app.add_flag("--list", o.list, "list the serial ports with their USB descriptions, then exit");
  app.add_option("--baud", o.baud, "serial speed (default 115200; 8N1, no flow control)")
      ->check(CLI::Range(50, 20000000));
  app.add_option("--csv", o.csv, "one row per report to FILE (header row; - for standard output)")->type_name("FILE");
  app.add_option("--seconds", o.seconds, "stop after T seconds")->type_name("T")->check(CLI::PositiveNumber);
  double check_seconds = kDefaultCheckSeconds;
  auto *check = app.add_option("--check", check_seconds,
                               "read the console for SECONDS (default 10), then print PASS/WARN/FAIL per check;\n"
                               "exit 0 when nothing failed, 1 when a check failed")
                    ->type_name("[SECONDS]")
                    ->check(CLI::PositiveNumber);
  int port = 0;
  auto *http = app.add_option("--http", port, "serve the live page on PORT (0: any free port)")
                   ->type_name("PORT")
                   ->check(CLI::Range(0, 65535));
  auto *bind = app.add_option("--bind", o.bind, "the page's address (default 127.0.0.1, this computer only)")
                   ->type_name("ADDR");
  bind->needs(http);
  app.footer(
      "Exit status: 0 done (a limit, the end of a file, Ctrl-C), 1 a check failed, 2 bad usage,\n"
      "3 the source cannot be opened.");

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
  std::vector<std::string> reversed(rest.rbegin(), rest.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    p.exit = true;
    p.status = kExitOk;
    p.text = app.help();
    return p;
  } catch (const CLI::ParseError &e) {
    p.exit = true;
    p.status = kExitUsage;
    p.text = e.what();
    return p;
  }
  if (bare_check || check->count() > 0) o.check = check_seconds;
  if (http->count() > 0) o.http_port = port;
  if (!o.list && o.source.empty()) {
    p.exit = true;
    p.status = kExitUsage;
    p.text = "a SOURCE is needed (a serial port, a terminal, a file or -); --list shows the serial ports";
  }
  return p;
}

}  // namespace monitor
