// Reads the firmware's console back into numbers: the two detection lines and
// every report. A byte-stream reader (Reader) for consoles that arrive in
// pieces (serial ports, terminals, pipes), and parse() for a whole console
// text. Used by korvel-sim (--csv, --plot), korvel-monitor and the tests.
//
// What a real serial line delivers is expected: a start in the middle of a
// report, a board reset (new detection lines) in the middle of one, noise
// bytes, lost bytes and over-long lines. None of them stops the reader; a
// report they spoil is counted as malformed and left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_text.h"

namespace console {

struct Report {
  double roll = 0, pitch = 0, yaw = 0;          // degrees
  std::array<long, 3> accel{}, gyro{}, magn{};  // counts, X Y Z
  double pressure_hpa = 0, altitude_m = 0, temperature_c = 0;
  // Stream offsets of the report's bytes: from the CR LF before the separator
  // line to the line feed after the temperature line, end exclusive.
  uint64_t begin = 0, end = 0;
  std::string_view text;  // parse() only: those bytes in the parsed text
};

// The separator line that begins every report, with the CR LF on each side.
inline constexpr std::string_view kSeparator = run::kReportSeparator;

// The detection lines, without their line feed.
inline constexpr std::string_view kMotionFound = "Motion sersor is ICM-20948";
inline constexpr std::string_view kMotionNull = "Motion sersor NULL";
inline constexpr std::string_view kPressureFound = "Pressure sersor is BMP280";
inline constexpr std::string_view kPressureNull = "Pressure sersor NULL";

enum class Sensor { Motion, Pressure };

// Receives what the reader finds, in stream order.
class Listener {
 public:
  virtual ~Listener() = default;
  // A detection line: which sensor, and whether it answered.
  virtual void detection(Sensor sensor, bool found) = 0;
  virtual void report(const Report &r) = 0;
  // A report that began but was spoilt (noise, a lost byte, an over-long line).
  virtual void malformed() {}
};

struct Counts {
  uint64_t bytes = 0;       // bytes fed
  uint64_t reports = 0;     // complete, well-formed reports
  uint64_t malformed = 0;   // reports spoilt by bad bytes
  uint64_t cut = 0;         // reports cut short by a board reset (detection lines)
  uint64_t detections = 0;  // detection lines
};

// The console as a byte stream. Holds one line of at most kMaxLine bytes;
// longer lines are dropped (and spoil the report they are in).
class Reader {
 public:
  static constexpr size_t kMaxLine = 120;

  explicit Reader(Listener &listener) : listener_(listener) {}
  void feed(std::string_view bytes);
  const Counts &counts() const { return counts_; }

 private:
  // after_cr: the line before this one ended in CR.
  void line_done(bool after_cr);
  void spoil();

  Listener &listener_;
  Counts counts_;
  std::array<char, kMaxLine> line_{};
  size_t length_ = 0;
  bool overlong_ = false;
  uint64_t line_begin_ = 0;  // stream offset of the current line's first byte
  // The line of the report expected next: 0 none (between reports), then
  // 1..12 for the blank and text lines after the separator.
  int stage_ = 0;
  bool synced_ = false;       // a separator or detection line has been seen
  bool counted_ = false;      // the bad bytes between reports were counted already
  char last_ = '\0';          // the current line's last byte so far
  bool previous_cr_ = false;  // the line before the current one ended in CR
  Report current_;
};

struct Parsed {
  std::string motion_line;      // first detection line without its line feed ("" if absent)
  std::string pressure_line;    // second detection line
  std::vector<Report> reports;  // complete reports only, in order
  size_t malformed = 0;         // reports that began but did not read back
};

// Parses a whole console text; Report::text points into text. A report the
// text ends inside is left out without counting as malformed.
Parsed parse(std::string_view text);

}  // namespace console
