// korvel-monitor's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"

namespace monitor {

inline constexpr double kDefaultCheckSeconds = 10;

struct Options {
  std::string source;              // device, file or "-"
  bool list = false;               // --list: the serial ports, then exit
  int baud = 115200;               // --baud
  std::string csv;                 // --csv FILE
  double seconds = 0;              // --seconds: stop after this long; 0: no limit
  std::optional<double> check;     // --check [SECONDS]
  std::optional<int> http_port;    // --http PORT (0: any free port)
  std::string bind = "127.0.0.1";  // --bind ADDR
};

struct Parsed {
  Options options;
  bool exit = false;  // print text and exit with status
  int status = 0;
  std::string text;  // help (standard output) or the problem (standard error)
};

// Parses the arguments after the program name.
Parsed parse_options(const std::vector<std::string> &args);

}  // namespace monitor
