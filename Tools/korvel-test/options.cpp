#include "options.h"

#include <charconv>
#include <cstdio>
#include <thread>

#include "command_line.h"
#include "seconds.h"
#include "exit_status.h"

namespace ktest {
namespace {

bool whole(std::string_view s, uint64_t &out) {
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string parse_board(const std::string &text, BoardSetup &b) {
  if (text == "host") {
    b.kind = kHost;
  } else if (text == "emulator") {
    b.kind = kEmulator;
  } else if (text.rfind("serial:", 0) == 0) {
    b.kind = kSerial;
    std::string port = text.substr(7);
    const std::size_t comma = port.rfind(',');
    if (comma != std::string::npos) {
      uint64_t baud = 0;
      if (!whole(port.substr(comma + 1), baud) || baud == 0 || baud > 10'000'000)
        return "bad baud rate in '" + text + "'";
      b.baud = static_cast<int>(baud);
      port.resize(comma);
    }
    if (port.empty()) return "serial: needs a port, as serial:/dev/ttyUSB0";
    b.port = port;
  } else {
    return "unknown board '" + text + "' (host, emulator or serial:PORT[,BAUD])";
  }
  return {};
}

std::unique_ptr<CLI::App> command_line(Options &o) {
  auto app = cli::make_app("korvel-test", "korvel-test [OPTIONS] FILE|DIR...",
                           "Runs board tests written as YAML files on the host build, the emulated board or a\n"
                           "real board on a serial port. Times in a test are board time.");
  app->add_option("FILE|DIR", o.paths, "test files (.yaml, .yml) and folders of them, the\nfolders searched in full")->required()->type_name("");
  app->add_option_function<std::string>(
         "--board",
         [&o](const std::string &text) {
           const std::string problem = parse_board(text, o.board);
           if (!problem.empty()) throw CLI::ValidationError("--board", problem);
         },
         "where the tests run: host (default), emulator, or\nserial:PORT[,BAUD] for a real board (115200 baud)")
      ->type_name("BOARD");
  app->add_option("--elf", o.board.elf, "the emulated board's firmware image (default: the one the build made)")
      ->type_name("FILE")
      ->check(cli::file_name());
  app->add_option("-j,--jobs", o.jobs, "tests run at once, each on its own board (default: the cores)")
      ->type_name("N")
      ->check(cli::positive_whole_number());
  app->add_option_function<std::string>(
         "--seeds",
         [&o](const std::string &text) {
           const std::size_t dots = text.find("..");
           uint64_t a = 0, b = 0;
           if (dots == std::string::npos || !whole(text.substr(0, dots), a) || !whole(text.substr(dots + 2), b) ||
               a > b)
             throw CLI::ValidationError("--seeds", "takes A..B, as 1..20");
           if (b - a >= 1'000'000) throw CLI::ValidationError("--seeds", "at most a million seeds");
           o.seeds = std::make_pair(a, b);
         },
         "run each test once per seed from A to B (a seed sweep)")
      ->type_name("A..B");
  app->add_option_function<std::string>(
         "--shard",
         [&o](const std::string &text) {
           const std::size_t slash = text.find('/');
           uint64_t k = 0, n = 0;
           if (slash == std::string::npos || !whole(text.substr(0, slash), k) || !whole(text.substr(slash + 1), n) ||
               k == 0 || n == 0 || k > n)
             throw CLI::ValidationError("--shard", "takes K/N with 1 <= K <= N, as 2/4");
           o.shard_index = k;
           o.shard_count = n;
         },
         "only the K-th of N parts of the files (the same part on\nevery machine)")
      ->type_name("K/N");
  app->add_option("--junit", o.junit, "JUnit XML of the results")->type_name("FILE")->check(cli::file_name());
  app->add_option("--artifacts", o.artifacts,
                  "for each failed test a folder with its console, its\nreports and truth (CSV) and its bus trace")
      ->type_name("DIR")
      ->check(cli::file_name());
  app->add_option_function<std::string>(
         "--watchdog",
         [&o](const std::string &text) {
           sim::Nanos ns = 0;
           if (!cli::parse_seconds(text, ns) || ns == 0) throw CLI::ValidationError("--watchdog", "takes seconds");
           o.watchdog_s = static_cast<double>(ns) / 1e9;
         },
         "wall-clock seconds after which a hung board's test is\nended (default: 60 + its timeout; on a real "
         "board 30 +\nits timeout)")
      ->type_name("SECONDS");
  app->add_flag("--list", o.list, "list the tests, run nothing");
  app->footer(
      "Output: a line per test (PASS, FAIL, SKIP, ERROR) with its board and wall time,\n"
      "then \"N passed, N failed, N skipped\".\n\n" +
      cli::exit_status_help(run::kTest));
  return app;
}

}  // namespace

std::string help_text() {
  Options o;
  return command_line(o)->help();
}

std::optional<int> parse_options(const std::vector<std::string> &args, Options &o) {
  o.board.elf = KORVEL_DEFAULT_ELF;
  o.jobs = std::max(1u, std::thread::hardware_concurrency());
  auto app = command_line(o);
  return cli::end_of_parse(cli::parse(*app, args), "korvel-test");
}

}  // namespace ktest
