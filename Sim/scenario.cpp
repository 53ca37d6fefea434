// Built-in scenarios and the scenario file parser (format: world.h).
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "hex.h"
#include "world.h"

namespace sim {
namespace {

Keyframe key(double t, double roll, double pitch, double yaw, double alt = 0.0, double temp = 25.0) {
  return Keyframe{t, roll, pitch, yaw, alt, temp};
}

// Static poses, each reached in 1 s and held for 20 s: the orientation filter
// needs 10 to 20 s to settle on a large pose.
Scenario make_tilt() {
  Scenario s{"tilt", {}, {}};
  const double poses[][2] = {{0, 0},   {30, 0}, {-30, 0}, {0, 30},  {0, -30},   {60, 0},
                             {-60, 0}, {0, 60}, {0, -60}, {45, 45}, {-45, -30}, {0, 0}};
  double t = 0.0;
  s.keyframes.push_back(key(t, 0, 0, 180));
  t += 8.0;
  for (const auto &pose : poses) {
    if (&pose == &poses[0]) continue;
    s.keyframes.push_back(key(t, s.keyframes.back().roll_deg, s.keyframes.back().pitch_deg, 180));
    t += 1.0;
    s.keyframes.push_back(key(t, pose[0], pose[1], 180));
    t += 20.0;
  }
  s.keyframes.push_back(key(t, 0, 0, 180));
  return s;
}

// Still for 5 s, one full turn about the vertical at 30 deg/s, still again.
Scenario make_turn() {
  Scenario s{"turn", {}, {}};
  s.keyframes = {key(0, 0, 0, 180), key(5, 0, 0, 180), key(17, 0, 0, 540), key(27, 0, 0, 540)};
  return s;
}

// Rotation about all three axes at once, changing direction every 3 s.
Scenario make_tumble() {
  Scenario s{"tumble", {}, {}};
  s.keyframes = {key(0, 0, 0, 180),    key(5, 0, 0, 180),      key(8, 40, -30, 240), key(11, -40, 30, 300),
                 key(14, 20, 50, 420), key(17, -30, -40, 480), key(20, 0, 0, 540),   key(30, 0, 0, 540)};
  return s;
}

// Up 50 m at 2 m/s, a pause, and back down.
Scenario make_climb() {
  Scenario s{"climb", {}, {}};
  s.keyframes = {key(0, 0, 0, 180, 0),   key(10, 0, 0, 180, 0), key(35, 0, 0, 180, 50),
                 key(50, 0, 0, 180, 50), key(75, 0, 0, 180, 0), key(85, 0, 0, 180, 0)};
  return s;
}

// From 15 C to 35 C over 90 s, as a board warming up in its enclosure.
Scenario make_warmup() {
  Scenario s{"warmup", {}, {}};
  s.keyframes = {key(0, 0, 0, 180, 0, 15), key(10, 0, 0, 180, 0, 15), key(100, 0, 0, 180, 0, 35),
                 key(120, 0, 0, 180, 0, 35)};
  return s;
}

[[noreturn]] void fail(const std::string &file, int line, const std::string &problem) {
  throw std::runtime_error(file + ":" + std::to_string(line) + ": " + problem);
}

// Text from the file as a message shows it: bytes outside printable ASCII
// (NUL, escape sequences, binary) as \xNN, so a message is whole and
// harmless on a terminal.
std::string shown(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      out += "\\x" + hex_digits(c, 2);
    }
  }
  return out;
}

// A number as the documentation writes the limits: whole numbers in full
// (1000000, not 1e+06), others with up to 6 significant digits.
std::string written(double v) {
  char buf[64];
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%g", v);
  }
  return buf;
}

// The next line (without its line feed) into text; false at the end. A line
// longer than kScenarioMaxLine bytes, or a file longer than
// kScenarioMaxBytes, is refused: a scenario never needs either, and
// /dev/zero must not fill the memory.
bool next_line(std::istream &in, std::string &text, size_t &total, const std::string &file, int line) {
  text.clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (++total > kScenarioMaxBytes) {
      fail(file, line, "file too long (more than " + std::to_string(kScenarioMaxBytes) + " bytes)");
    }
    if (c == '\n') return true;
    if (text.size() == kScenarioMaxLine) fail(file, line, "line too long");
    text.push_back(static_cast<char>(c));
  }
  return !text.empty();
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

double number(std::string_view word, const std::string &file, int line, const char *what) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
    fail(file, line, std::string(what) + ": '" + shown(word) + "' is not a number");
  }
  return value;
}

void check_range(double v, double lo, double hi, const std::string &file, int line, const char *what,
                 const char *unit) {
  if (v < lo || v > hi) {
    fail(file, line,
         std::string(what) + " " + written(v) + " " + unit + " is outside " + written(lo) + " to " + written(hi));
  }
}

}  // namespace

std::vector<std::string> builtin_scenario_names() { return {"still", "tilt", "turn", "tumble", "climb", "warmup"}; }

bool is_builtin_scenario(const std::string &name) {
  for (const std::string &n : builtin_scenario_names()) {
    if (n == name) return true;
  }
  return false;
}

Scenario builtin_scenario(const std::string &name) {
  if (name == "still") return Scenario{"still", {key(0, 0, 0, 180)}, {}};
  if (name == "tilt") return make_tilt();
  if (name == "turn") return make_turn();
  if (name == "tumble") return make_tumble();
  if (name == "climb") return make_climb();
  if (name == "warmup") return make_warmup();
  throw std::runtime_error("unknown scenario '" + name + "'");
}

Scenario parse_scenario(std::istream &in, const std::string &file_name) {
  Scenario s;
  s.name = file_name;
  std::string text;
  int line = 0;
  size_t total = 0;
  // Where each setting was given: a second one is refused, as an option
  // given twice is, rather than one value silently dropped.
  std::map<std::string, int, std::less<>> given;
  while (next_line(in, text, total, file_name, line + 1)) {
    ++line;
    // A UTF-8 byte-order mark, as some editors write one, is not content.
    if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string_view view(text);
    if (const std::size_t hash = view.find('#'); hash != std::string_view::npos) view = view.substr(0, hash);
    const std::vector<std::string_view> w = split_words(view);
    if (w.empty()) continue;
    if (w[0] == "field" || w[0] == "gyro-bias" || w[0] == "sea-level") {
      const auto [at, first] = given.emplace(std::string(w[0]), line);
      if (!first) {
        fail(file_name, line,
             "'" + std::string(w[0]) + "' given twice (first on line " + std::to_string(at->second) + ")");
      }
    }
    if (w[0] == "field") {
      if (w.size() != 3) fail(file_name, line, "'field' takes 2 values: <total uT> <inclination deg>");
      s.settings.field_ut = number(w[1], file_name, line, "field intensity");
      s.settings.inclination_deg = number(w[2], file_name, line, "field inclination");
      check_range(s.settings.field_ut, 1.0, 1000.0, file_name, line, "field intensity", "uT");
      check_range(s.settings.inclination_deg, -90.0, 90.0, file_name, line, "field inclination", "deg");
    } else if (w[0] == "gyro-bias") {
      if (w.size() != 4) fail(file_name, line, "'gyro-bias' takes 3 values: <x> <y> <z> in deg/s");
      double *dst[] = {&s.settings.gyro_bias_dps.x, &s.settings.gyro_bias_dps.y, &s.settings.gyro_bias_dps.z};
      for (std::size_t i = 0; i < 3; ++i) {
        *dst[i] = number(w[i + 1], file_name, line, "gyro bias");
        check_range(*dst[i], -100.0, 100.0, file_name, line, "gyro bias", "deg/s");
      }
    } else if (w[0] == "sea-level") {
      if (w.size() != 2) fail(file_name, line, "'sea-level' takes 1 value: <Pa>");
      s.settings.sea_level_pa = number(w[1], file_name, line, "sea-level pressure");
      check_range(s.settings.sea_level_pa, 80000.0, 120000.0, file_name, line, "sea-level pressure", "Pa");
    } else {
      const char first = w[0].empty() ? ' ' : w[0][0];
      if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9'))) {
        fail(file_name, line,
             "unknown keyword '" + shown(w[0]) + "' (expected field, gyro-bias, sea-level or a keyframe)");
      }
      if (w.size() != 6) {
        fail(file_name, line,
             "a keyframe has 6 values: <t s> <roll> <pitch> <yaw> <altitude m> <temperature C>, found " +
                 std::to_string(w.size()));
      }
      Keyframe k;
      k.time_s = number(w[0], file_name, line, "time");
      k.roll_deg = number(w[1], file_name, line, "roll");
      k.pitch_deg = number(w[2], file_name, line, "pitch");
      k.yaw_deg = number(w[3], file_name, line, "yaw");
      k.altitude_m = number(w[4], file_name, line, "altitude");
      k.temperature_c = number(w[5], file_name, line, "temperature");
      check_range(k.time_s, 0.0, 1.0e6, file_name, line, "time", "s");
      check_range(k.roll_deg, -3600.0, 3600.0, file_name, line, "roll", "deg");
      check_range(k.pitch_deg, -90.0, 90.0, file_name, line, "pitch", "deg");
      check_range(k.yaw_deg, -36000.0, 36000.0, file_name, line, "yaw", "deg");
      // The barometer's range is 300 to 1100 hPa.
      check_range(k.altitude_m, -500.0, 9000.0, file_name, line, "altitude", "m");
      check_range(k.temperature_c, -40.0, 85.0, file_name, line, "temperature", "C");
      if (!s.keyframes.empty() && k.time_s <= s.keyframes.back().time_s) {
        fail(file_name, line,
             "keyframe time " + written(k.time_s) + " s does not come after the previous one (" +
                 written(s.keyframes.back().time_s) + " s)");
      }
      s.keyframes.push_back(k);
    }
  }
  if (in.bad()) fail(file_name, line, "read error");
  if (s.keyframes.empty()) fail(file_name, line, "no keyframe in the file");
  return s;
}

Scenario load_scenario(const std::string &name_or_path) {
  if (is_builtin_scenario(name_or_path)) return builtin_scenario(name_or_path);
  std::ifstream file(name_or_path);
  if (!file) {
    std::string names;
    for (const std::string &n : builtin_scenario_names()) names += (names.empty() ? "" : ", ") + n;
    throw std::runtime_error(name_or_path + ": no such scenario file (built-in scenarios: " + names + ")");
  }
  return parse_scenario(file, name_or_path);
}

}  // namespace sim
