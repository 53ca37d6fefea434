// A board test file: YAML, one test per document. A test names the boards it
// may run on, the simulated world it starts in, a board-time limit and its
// steps, each step with the line it was written on. Reading a file checks
// everything that can be checked without a board: an unknown step or key, a
// bad duration, number, tolerance, regular expression, fault word or world
// value is refused as "FILE:LINE: problem" (TestFileError).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "world.h"

namespace ktest {

using Nanos = sim::Nanos;

// Longest duration a file may give: a board test of more than a simulated
// week is a mistake, and the limit keeps every sum of times far from overflow.
inline constexpr Nanos kMaxDuration = 7ull * 24 * 3600 * sim::kNsPerS;
inline constexpr Nanos kDefaultTimeout = 120 * sim::kNsPerS;
// A file is read whole; a larger one is refused before parsing.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Longest text or regular expression a serial step may give (a console line
// is shorter).
inline constexpr std::size_t kMaxPatternBytes = 256;

struct TestFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The three kinds of board (a bit set in Test::boards).
enum BoardKind : unsigned { kHost = 1u << 0, kEmulator = 1u << 1, kSerial = 1u << 2, kAllBoards = 7u };
const char *board_name(BoardKind kind);

// "60s", "250ms", "1.5s" into nanoseconds; false for anything else.
bool parse_duration(std::string_view text, Nanos &out);
// A plain decimal number ("-12", "0.5", "+3"); false for anything else
// (no exponent, no inf or nan, no spaces).
bool parse_number(std::string_view text, double &out);

// An accepted interval: "V +- T" (or "V ± T"), "A..B", or a plain V (exactly V).
struct Tolerance {
  double low = 0, high = 0;
  std::string text;  // as written
  bool contains(double value) const { return value >= low && value <= high; }
  // For an angle on the circle (yaw): the interval, or a whole turn from it.
  bool contains_on_circle(double degrees) const;
};
bool parse_tolerance(std::string_view text, Tolerance &out);

// What a report carries, one value each.
enum class Field : uint8_t {
  Roll, Pitch, Yaw,
  AccelX, AccelY, AccelZ,
  GyroX, GyroY, GyroZ,
  MagX, MagY, MagZ,
  Pressure, Altitude, Temperature,
  Period,
};
const char *field_name(Field field);

struct FieldCheck {
  Field field;
  Tolerance tolerance;
};

// One of the fields the world's truth has, with how far a report may be from it.
struct TruthCheck {
  Field field;  // Roll, Pitch, Yaw, Pressure, Altitude or Temperature
  double tolerance;
};

struct Step {
  enum class Kind : uint8_t { WaitSerial, WaitReports, Delay, SetWorld, ExpectReport, ExpectTruth, Fault, FailSerial };
  Kind kind;
  int line = 0;             // 1-based, in the file
  std::string source;       // the step as written (its line, trimmed)
  std::optional<Nanos> within;  // the waiting steps: how long they may wait
  // WaitSerial, FailSerial: a text a line must contain, or a regular expression.
  std::string text;
  std::optional<std::regex> regex;
  uint64_t count = 0;   // WaitReports
  Nanos duration = 0;   // Delay; SetWorld: over; ExpectTruth: for; Fault: bus-busy's hold
  sim::WorldMove move;  // SetWorld
  std::vector<FieldCheck> fields;  // ExpectReport
  std::vector<TruthCheck> truth;   // ExpectTruth
  sim::LiveFault fault = sim::LiveFault::IcmGone;  // Fault
  std::string fault_word;                          // Fault, as written
  // Needs the simulated world (not on a real board).
  bool needs_world() const { return kind == Kind::SetWorld || kind == Kind::ExpectTruth || kind == Kind::Fault; }
};
const char *step_name(Step::Kind kind);

struct Test {
  std::string file;  // the file's path as given
  int line = 0;      // where the test's document begins
  int index = 0;     // the test's place in its file, from 0
  std::string name;
  unsigned boards = kAllBoards;
  bool has_world = false;  // a world: key was given (not on a real board)
  int world_line = 0;
  std::string scenario = "still";  // a built-in name, or a path resolved against the file's folder
  uint64_t seed = 1;
  std::vector<std::string> fault_words;  // the world's faults as written
  sim::Faults faults;                    // and as parsed
  Nanos timeout = kDefaultTimeout;
  std::vector<Step> steps;
};

// Parses a file's text; path names it in messages and is the folder
// scenario files are found from. Throws TestFileError.
std::vector<Test> parse_tests(std::string_view text, const std::string &path);
// Reads and parses a file, and loads each test's scenario (a bad scenario
// file is the test file's error). Throws TestFileError.
std::vector<Test> load_test_file(const std::string &path);

}  // namespace ktest
