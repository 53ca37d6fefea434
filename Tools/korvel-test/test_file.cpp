#include "test_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "fault_option.h"
#include "hex.h"
#include "seconds.h"

namespace ktest {
namespace {

// Messages quote what the file says; bytes outside printable ASCII as \\xNN.
using sim::printable;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

class Reader {
 public:
  Reader(std::string_view text, const std::string &path) : path_(path) {
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      lines_.emplace_back(trim(text.substr(start, stop - start)));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  [[noreturn]] void fail(int line, const std::string &problem) const {
    // The parser may place an error at the end of the input, past its last line.
    line = std::clamp(line, 1, std::max<int>(1, static_cast<int>(lines_.size())));
    throw TestFileError(path_ + ":" + std::to_string(line) + ": " + problem);
  }
  [[noreturn]] void fail(const YAML::Node &at, const std::string &problem) const { fail(line_of(at), problem); }
  int line_of(const YAML::Node &node) const { return node.Mark().line + 1 + offset_; }
  // The document being read begins after this many lines of the file.
  void set_offset(int lines) { offset_ = lines; }
  int offset() const { return offset_; }
  std::string source(int line) const {
    if (line < 1 || static_cast<std::size_t>(line) > lines_.size()) return {};
    std::string_view s = lines_[static_cast<std::size_t>(line - 1)];
    if (s.substr(0, 2) == "- ") s.remove_prefix(2);
    return printable(s);
  }

  std::string scalar(const YAML::Node &node, const std::string &what) const {
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.Scalar();
  }
  Nanos duration(const YAML::Node &node, const std::string &what) const {
    Nanos out = 0;
    const std::string s = scalar(node, what);
    if (!parse_duration(s, out))
      fail(node, "bad duration for " + what + " '" + printable(s) + "' (a number with ms or s, as 250ms or 2.5s)");
    return out;
  }
  double number(const YAML::Node &node, const std::string &what) const {
    double out = 0;
    const std::string s = scalar(node, what);
    if (!parse_number(s, out)) fail(node, "bad number for " + what + " '" + printable(s) + "'");
    return out;
  }
  Tolerance tolerance(const YAML::Node &node, const std::string &what) const {
    Tolerance out;
    const std::string s = scalar(node, what);
    if (!parse_tolerance(s, out))
      fail(node, "bad tolerance for " + what + " '" + printable(s) + "' (V +- T, A..B or a number)");
    return out;
  }
  uint64_t count(const YAML::Node &node, const std::string &what) const {
    const std::string s = scalar(node, what);
    uint64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || s.front() == '+' || s.front() == '-')
      fail(node, "bad count for " + what + " '" + printable(s) + "' (plain digits)");
    return out;
  }
  // The map's keys, each once; unknown ones refused.
  void keys(const YAML::Node &map, const std::set<std::string> &known, const std::string &what) const {
    std::set<std::string> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string key = scalar(it->first, "a key");
      if (!known.contains(key)) {
        std::string list;
        for (const std::string &k : known) list += (list.empty() ? "" : ", ") + k;
        fail(it->first, "unknown key '" + printable(key) + "' in " + what + " (known: " + list + ")");
      }
      if (!seen.insert(key).second) fail(it->first, "key '" + key + "' given twice");
    }
  }

 private:
  const std::string &path_;
  std::vector<std::string> lines_;
  int offset_ = 0;
};

struct FieldName {
  const char *name;
  Field field;
};
constexpr FieldName kScalarFields[] = {
    {"roll", Field::Roll},           {"pitch", Field::Pitch},       {"yaw", Field::Yaw},
    {"accel-x", Field::AccelX},      {"accel-y", Field::AccelY},    {"accel-z", Field::AccelZ},
    {"gyro-x", Field::GyroX},        {"gyro-y", Field::GyroY},      {"gyro-z", Field::GyroZ},
    {"mag-x", Field::MagX},          {"mag-y", Field::MagY},        {"mag-z", Field::MagZ},
    {"pressure", Field::Pressure},   {"altitude", Field::Altitude}, {"temperature", Field::Temperature},
    {"period", Field::Period},
};
struct VectorName {
  const char *name;
  Field first;
};
constexpr VectorName kVectorFields[] = {{"accel", Field::AccelX}, {"gyro", Field::GyroX}, {"mag", Field::MagX}};
constexpr Field kTruthFields[] = {Field::Roll,     Field::Pitch,    Field::Yaw,
                                  Field::Pressure, Field::Altitude, Field::Temperature};

struct LiveFaultName {
  const char *name;
  sim::LiveFault fault;
};
constexpr LiveFaultName kLiveFaults[] = {{"icm-gone", sim::LiveFault::IcmGone},
                                         {"bmp-gone", sim::LiveFault::BmpGone},
                                         {"bus-busy", sim::LiveFault::BusBusy},
                                         {"arlo", sim::LiveFault::Arlo},
                                         {"berr", sim::LiveFault::Berr}};

void serial_pattern(const Reader &r, const YAML::Node &value, Step &step, bool takes_within) {
  std::string text;
  bool is_regex = false;
  const YAML::Node *at = &value;
  YAML::Node pattern;
  if (value.IsMap()) {
    std::set<std::string> known{"text", "regex"};
    if (takes_within) known.insert("within");
    r.keys(value, known, step_name(step.kind));
    if (value["text"] && value["regex"]) r.fail(value, "give text or regex, not both");
    if (!value["text"] && !value["regex"]) r.fail(value, std::string(step_name(step.kind)) + " needs text or regex");
    is_regex = static_cast<bool>(value["regex"]);
    pattern = value[is_regex ? "regex" : "text"];
    at = &pattern;
    text = r.scalar(pattern, is_regex ? "regex" : "text");
    if (value["within"]) step.within = r.duration(value["within"], "within");
  } else {
    text = r.scalar(value, step_name(step.kind));
  }
  if (text.empty()) r.fail(*at, "an empty text matches every line");
  if (text.size() > kMaxPatternBytes)
    r.fail(*at, "text longer than " + std::to_string(kMaxPatternBytes) + " bytes (no console line is that long)");
  if (text.find_first_of("\r\n") != std::string::npos) r.fail(*at, "a line's text holds no line break");
  step.text = text;
  if (is_regex) {
    // Counted repetitions are unrolled when the expression is compiled: a
    // large count would take the memory and time of a huge automaton.
    for (std::size_t brace = text.find('{'); brace != std::string::npos; brace = text.find('{', brace + 1)) {
      std::size_t i = brace + 1;
      while (i < text.size()) {
        std::size_t j = i;
        uint64_t n = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
          if (n <= 1000) n = n * 10 + static_cast<uint64_t>(text[j] - '0');
          ++j;
        }
        if (j > i && n > 100) r.fail(*at, "a repetition count above 100 in a regular expression");
        if (j < text.size() && text[j] == ',') {
          i = j + 1;
          continue;
        }
        break;
      }
    }
    try {
      step.regex.emplace(text, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error &e) {
      r.fail(*at, "bad regular expression '" + printable(text) + "': " + e.what());
    }
  }
}

// A report field's value: one tolerance, or for accel/gyro/mag three.
void report_fields(const Reader &r, const YAML::Node &value, Step &step) {
  std::set<std::string> known{"within"};
  for (const FieldName &f : kScalarFields) known.insert(f.name);
  for (const VectorName &v : kVectorFields) known.insert(v.name);
  r.keys(value, known, "expect-report");
  std::set<Field> given;
  auto add = [&](const YAML::Node &at, Field field, Tolerance tol) {
    if (!given.insert(field).second) r.fail(at, std::string(field_name(field)) + " given twice");
    step.fields.push_back(FieldCheck{field, std::move(tol)});
  };
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string key = it->first.Scalar();
    const YAML::Node v = it->second;  // a copy: the iterator hands out a temporary
    if (key == "within") {
      step.within = r.duration(v, "within");
      continue;
    }
    bool vector = false;
    for (const VectorName &vn : kVectorFields) {
      if (key != vn.name) continue;
      vector = true;
      if (!v.IsSequence() || v.size() != 3) r.fail(v, key + " takes three values [X, Y, Z]");
      for (std::size_t i = 0; i < 3; ++i)
        add(v[i], static_cast<Field>(static_cast<int>(vn.first) + static_cast<int>(i)),
            r.tolerance(v[i], key + " " + "XYZ"[i]));
    }
    if (vector) continue;
    for (const FieldName &f : kScalarFields)
      if (key == f.name) add(v, f.field, r.tolerance(v, key));
  }
  if (step.fields.empty()) r.fail(value, "expect-report needs a field to compare");
}

void truth_fields(const Reader &r, const YAML::Node &value, Step &step) {
  std::set<std::string> known{"for"};
  for (const Field f : kTruthFields) known.insert(field_name(f));
  r.keys(value, known, "expect-truth");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string key = it->first.Scalar();
    if (key == "for") {
      step.duration = r.duration(it->second, "for");
      continue;
    }
    const double tol = r.number(it->second, key);
    if (!(tol >= 0)) r.fail(it->second, "a tolerance is not negative");
    for (const Field f : kTruthFields)
      if (key == field_name(f)) step.truth.push_back(TruthCheck{f, tol});
  }
  if (!value["for"]) r.fail(value, "expect-truth needs for: the window's length");
  if (step.duration == 0) r.fail(value["for"], "expect-truth's window is not empty");
  if (step.truth.empty()) r.fail(value, "expect-truth needs a field to compare");
}

void world_move(const Reader &r, const YAML::Node &value, Step &step) {
  if (!value.IsMap()) r.fail(value, "set-world takes a map, as {roll: 30, over: 1s}");
  r.keys(value, {"roll", "pitch", "yaw", "altitude", "temperature", "over"}, "set-world");
  struct Target {
    const char *key;
    std::optional<double> sim::WorldMove::*member;
    double low, high;
    const char *unit;
  };
  constexpr double kAngle = 1e6;  // angles are taken on the circle; this only keeps them finite
  const Target targets[] = {{"roll", &sim::WorldMove::roll_deg, -kAngle, kAngle, "deg"},
                            {"pitch", &sim::WorldMove::pitch_deg, -90, 90, "deg"},
                            {"yaw", &sim::WorldMove::yaw_deg, -kAngle, kAngle, "deg"},
                            {"altitude", &sim::WorldMove::altitude_m, -500, 9000, "m"},
                            {"temperature", &sim::WorldMove::temperature_c, -40, 85, "C"}};
  bool any = false;
  for (const Target &t : targets) {
    if (!value[t.key]) continue;
    const double v = r.number(value[t.key], t.key);
    if (v < t.low || v > t.high) {
      char range[96];
      std::snprintf(range, sizeof range, " lies between %g and %g %s", t.low, t.high, t.unit);
      r.fail(value[t.key], t.key + std::string(range));
    }
    step.move.*(t.member) = v;
    any = true;
  }
  if (!any) r.fail(value, "set-world needs a value to change (roll, pitch, yaw, altitude, temperature)");
  if (value["over"]) step.duration = r.duration(value["over"], "over");
}

void live_fault(const Reader &r, const YAML::Node &value, Step &step) {
  const std::string word = r.scalar(value, "fault");
  step.fault_word = word;
  const std::size_t eq = word.find('=');
  const std::string name = word.substr(0, eq);
  for (const LiveFaultName &f : kLiveFaults) {
    if (name != f.name) continue;
    step.fault = f.fault;
    if (f.fault == sim::LiveFault::BusBusy) {
      if (eq == std::string::npos || !cli::parse_seconds(std::string_view(word).substr(eq + 1), step.duration) ||
          step.duration == 0)
        r.fail(value, "bus-busy takes how long the line is held, in seconds: bus-busy=0.2");
    } else if (eq != std::string::npos) {
      r.fail(value, "fault " + printable(name) + " begins when its step comes: no time after '='");
    }
    return;
  }
  sim::Faults probe;
  if (cli::parse_fault(word, probe).empty())
    r.fail(value, "fault " + printable(name) +
                      " acts from power-on: give it under world: faults (from a step: icm-gone, bmp-gone, "
                      "bus-busy=D, arlo, berr)");
  r.fail(value, "unknown fault '" + printable(word) + "' (from a step: icm-gone, bmp-gone, bus-busy=D, arlo, berr)");
}

Step parse_step(const Reader &r, const YAML::Node &item) {
  if (!item.IsMap() || item.size() != 1)
    r.fail(item, "a step is one key and its value, as '- delay: 2s'");
  const YAML::Node key = item.begin()->first;
  const YAML::Node value = item.begin()->second;
  const std::string name = r.scalar(key, "a step's name");
  Step step{};
  step.line = r.line_of(key);
  step.source = r.source(step.line);
  using K = Step::Kind;
  constexpr K kinds[] = {K::WaitSerial,   K::WaitReports, K::Delay, K::SetWorld,
                         K::ExpectReport, K::ExpectTruth, K::Fault, K::FailSerial};
  bool known = false;
  for (const K k : kinds) {
    if (name == step_name(k)) {
      step.kind = k;
      known = true;
    }
  }
  if (!known)
    r.fail(key, "unknown step '" + printable(name) +
                    "' (wait-serial, wait-reports, delay, set-world, expect-report, expect-truth, fault, "
                    "fail-serial)");
  if (!value.IsDefined() || value.IsNull())
    r.fail(key, name + " needs a value (YAML reads a bare null, Null, NULL or ~ as no value: quote it, \"NULL\")");
  switch (step.kind) {
    case K::WaitSerial:
      serial_pattern(r, value, step, true);
      break;
    case K::FailSerial:
      serial_pattern(r, value, step, false);
      break;
    case K::WaitReports:
      if (value.IsMap()) {
        r.keys(value, {"count", "within"}, "wait-reports");
        if (!value["count"]) r.fail(value, "wait-reports needs count");
        step.count = r.count(value["count"], "count");
        if (value["within"]) step.within = r.duration(value["within"], "within");
      } else {
        step.count = r.count(value, "wait-reports");
      }
      if (step.count == 0) r.fail(value, "wait-reports waits for at least one report");
      if (step.count > 1'000'000'000) r.fail(value, "wait-reports: too many reports");
      break;
    case K::Delay:
      step.duration = r.duration(value, "delay");
      break;
    case K::SetWorld:
      world_move(r, value, step);
      break;
    case K::ExpectReport:
      if (!value.IsMap()) r.fail(value, "expect-report takes a map, as {roll: 30 +- 1, within: 20s}");
      report_fields(r, value, step);
      break;
    case K::ExpectTruth:
      if (!value.IsMap()) r.fail(value, "expect-truth takes a map, as {roll: 1, for: 10s}");
      truth_fields(r, value, step);
      break;
    case K::Fault:
      live_fault(r, value, step);
      break;
  }
  return step;
}

std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void parse_world(const Reader &r, const YAML::Node &world, Test &test) {
  if (!world.IsMap()) r.fail(world, "world takes a map: scenario, seed, faults");
  r.keys(world, {"scenario", "seed", "faults"}, "world");
  test.has_world = true;
  test.world_line = r.line_of(world);
  if (world["scenario"]) {
    const std::string s = r.scalar(world["scenario"], "scenario");
    if (s.empty()) r.fail(world["scenario"], "an empty scenario name");
    test.scenario = sim::is_builtin_scenario(s) || s.front() == '/' ? s : folder_of(test.file) + s;
  }
  if (world["seed"]) test.seed = r.count(world["seed"], "seed");
  if (const YAML::Node faults = world["faults"]) {
    if (!faults.IsSequence()) r.fail(faults, "faults takes a list, as [mag-strict, icm-gone=5]");
    for (const YAML::Node &f : faults) {
      const std::string word = r.scalar(f, "a fault");
      const std::string problem = cli::parse_fault(word, test.faults);
      if (!problem.empty()) r.fail(f, problem);
      test.fault_words.push_back(word);
    }
  }
}

Test parse_test(const Reader &r, const YAML::Node &doc, const std::string &path, int index) {
  Test test;
  test.file = path;
  test.index = index;
  test.line = r.line_of(doc);
  if (!doc.IsMap()) r.fail(doc, "a test is a map: name, boards, world, timeout, steps");
  r.keys(doc, {"name", "boards", "world", "timeout", "steps"}, "a test");
  if (!doc["name"]) r.fail(doc, "a test needs a name");
  test.name = r.scalar(doc["name"], "name");
  if (trim(test.name).empty()) r.fail(doc["name"], "an empty name");
  if (test.name.find_first_of("\r\n") != std::string::npos) r.fail(doc["name"], "a name is one line");
  if (const YAML::Node boards = doc["boards"]) {
    if (!boards.IsSequence() || boards.size() == 0) r.fail(boards, "boards takes a list, as [host, emulator]");
    test.boards = 0;
    for (const YAML::Node &b : boards) {
      const std::string name = r.scalar(b, "a board");
      unsigned bit = 0;
      for (const BoardKind k : {kHost, kEmulator, kSerial})
        if (name == board_name(k)) bit = k;
      if (bit == 0) r.fail(b, "unknown board '" + printable(name) + "' (host, emulator, serial)");
      test.boards |= bit;
    }
  }
  if (const YAML::Node world = doc["world"]) parse_world(r, world, test);
  if (const YAML::Node timeout = doc["timeout"]) {
    test.timeout = r.duration(timeout, "timeout");
    if (test.timeout == 0) r.fail(timeout, "a timeout of 0 leaves no time to run");
  }
  const YAML::Node steps = doc["steps"];
  if (!steps) r.fail(doc, "a test needs steps");
  if (!steps.IsSequence() || steps.size() == 0) r.fail(steps, "steps takes a list of at least one step");
  for (const YAML::Node &item : steps) test.steps.push_back(parse_step(r, item));
  return test;
}

}  // namespace

const char *board_name(BoardKind kind) {
  switch (kind) {
    case kHost:
      return "host";
    case kEmulator:
      return "emulator";
    case kSerial:
      return "serial";
    default:
      return "?";
  }
}

const char *step_name(Step::Kind kind) {
  switch (kind) {
    case Step::Kind::WaitSerial:
      return "wait-serial";
    case Step::Kind::WaitReports:
      return "wait-reports";
    case Step::Kind::Delay:
      return "delay";
    case Step::Kind::SetWorld:
      return "set-world";
    case Step::Kind::ExpectReport:
      return "expect-report";
    case Step::Kind::ExpectTruth:
      return "expect-truth";
    case Step::Kind::Fault:
      return "fault";
    case Step::Kind::FailSerial:
      return "fail-serial";
  }
  return "?";
}

const char *field_name(Field field) {
  for (const FieldName &f : kScalarFields)
    if (f.field == field) return f.name;
  return "?";
}

bool parse_number(std::string_view text, double &out) {
  if (text.empty()) return false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  bool any = false, point = false;
  for (const char c : digits) {
    if (c >= '0' && c <= '9') {
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return false;
  out = text.front() == '-' ? -value : value;
  return true;
}

bool parse_duration(std::string_view text, Nanos &out) {
  Nanos unit = 0;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    unit = sim::kNsPerMs;
    text.remove_suffix(2);
  } else if (text.size() > 1 && text.back() == 's') {
    unit = sim::kNsPerS;
    text.remove_suffix(1);
  } else {
    return false;
  }
  double value = 0;
  if (text.front() == '+' || text.front() == '-' || !parse_number(text, value)) return false;
  const double ns = value * static_cast<double>(unit);
  if (!(ns <= static_cast<double>(kMaxDuration))) return false;
  out = static_cast<Nanos>(std::llround(ns));
  return true;
}

bool parse_tolerance(std::string_view text, Tolerance &out) {
  const std::string_view whole = trim(text);
  out.text = std::string(whole);
  for (const std::string_view sign : {std::string_view("+-"), std::string_view("\xC2\xB1")}) {
    const std::size_t at = whole.find(sign);
    if (at == std::string_view::npos) continue;
    double value = 0, plus_minus = 0;
    if (!parse_number(trim(whole.substr(0, at)), value) ||
        !parse_number(trim(whole.substr(at + sign.size())), plus_minus) || plus_minus < 0)
      return false;
    out.low = value - plus_minus;
    out.high = value + plus_minus;
    return std::isfinite(out.low) && std::isfinite(out.high);
  }
  // A range: the '..' after the first character (a leading '-' is a sign).
  const std::size_t dots = whole.find("..", 1);
  if (dots != std::string_view::npos) {
    double low = 0, high = 0;
    if (!parse_number(trim(whole.substr(0, dots)), low) || !parse_number(trim(whole.substr(dots + 2)), high) ||
        low > high)
      return false;
    out.low = low;
    out.high = high;
    return true;
  }
  double value = 0;
  if (!parse_number(whole, value)) return false;
  out.low = out.high = value;
  return true;
}

bool Tolerance::contains_on_circle(double degrees) const {
  if (high - low >= 360.0) return true;
  // The turn of `degrees` at or above low.
  double d = std::fmod(degrees - low, 360.0);
  if (d < 0) d += 360.0;
  return low + d <= high;
}

std::vector<Test> parse_tests(std::string_view text, const std::string &path) {
  Reader r(text, path);
  if (text.size() > kMaxFileBytes) r.fail(1, "file larger than " + std::to_string(kMaxFileBytes) + " bytes");
  // The documents one by one: YAML's markers "---" and "..." at the start
  // of a line always end a document, and yaml-cpp's own LoadAll can loop
  // for ever on some malformed streams (a lone ",").
  struct Document {
    std::string text;
    int first_line;  // lines of the file before it
  };
  std::vector<Document> documents{{std::string(), 0}};
  {
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view l = text.substr(start, end - start);
      auto marker = [&](std::string_view m) {
        return l.substr(0, 3) == m && (l.size() == 3 || l[3] == ' ' || l[3] == '\t' || l[3] == '\r');
      };
      if (marker("---")) documents.push_back(Document{std::string(), line});
      documents.back().text.append(l).append("\n");
      if (marker("...")) documents.push_back(Document{std::string(), line + 1});
      ++line;
      start = end + 1;
    }
  }
  std::vector<Test> tests;
  for (const Document &d : documents) {
    r.set_offset(d.first_line);
    try {
      const YAML::Node doc = YAML::Load(d.text);
      if (!doc.IsDefined() || doc.IsNull()) continue;
      tests.push_back(parse_test(r, doc, path, static_cast<int>(tests.size())));
    } catch (const YAML::Exception &e) {
      r.fail(std::max(1, e.mark.line + 1 + d.first_line), e.msg);
    }
  }
  if (tests.empty()) r.fail(1, "no test in the file");
  std::set<std::string> names;
  for (const Test &t : tests)
    if (!names.insert(t.name).second) r.fail(t.line, "two tests named '" + printable(t.name) + "'");
  return tests;
}

std::vector<Test> load_test_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TestFileError(path + ": cannot be read");
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes)
      throw TestFileError(path + ":1: file larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  if (in.bad()) throw TestFileError(path + ": cannot be read");
  std::vector<Test> tests = parse_tests(text, path);
  for (const Test &t : tests) {
    try {
      (void)sim::load_scenario(t.scenario);
    } catch (const std::exception &e) {
      throw TestFileError(path + ":" + std::to_string(t.world_line) + ": scenario: " + e.what());
    }
  }
  return tests;
}

}  // namespace ktest
