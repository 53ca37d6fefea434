// Console bytes to numbers. The firmware sends two detection lines, each
// ended by a line feed alone, then reports forever. A report is seven lines,
// each framed by CR LF on both sides, so on the wire every text line ends in
// CR and is followed by a blank line holding only CR: the separator, then
// roll/pitch/yaw, acceleration, gyroscope, magnetic field, pressure/altitude
// and temperature. Every line must match the firmware's format exactly (the
// labels and spaces, two decimals for angles, pressure and altitude, one for
// temperature, 16-bit integers for the counts); anything else spoils the
// report it is in.
#include "console_report.h"

#include <charconv>
#include <limits>
#include <tuple>

namespace console {
namespace {

// The separator line as it arrives, without its line feed: the separator
// without the CR LF before it and the LF after it.
constexpr std::string_view kSeparatorLine = kSeparator.substr(2, kSeparator.size() - 3);
constexpr std::string_view kBlankLine = "\r";
constexpr std::string_view kMotionPrefix = "Motion sersor ";
constexpr std::string_view kPressurePrefix = "Pressure sersor ";

// At most this many digits before the decimal point: the largest value the
// firmware prints is a pressure or altitude, an int32 divided by 100.
constexpr size_t kMaxIntegerDigits = 10;

// Walks one line against the format, field by field.
class Fields {
 public:
  explicit Fields(std::string_view s) : s_(s) {}

  bool lit(std::string_view t) {
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }

  // A printf %.Nf value: optional minus, digits, point, exactly N digits; or
  // the C library's "nan" and "inf" for values the arithmetic made so.
  bool fixed(size_t decimals, double &out) {
    size_t start = pos_;
    bool minus = lit("-");
    if (lit("nan")) {
      out = minus ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (lit("inf")) {
      out = minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    size_t whole = digits();
    if (whole == 0 || whole > kMaxIntegerDigits || !lit(".") || digits() != decimals) return false;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return ec == std::errc() && end == s_.data() + pos_;
  }

  // A printf %d value of a 16-bit count.
  bool count(long &out) {
    size_t start = pos_;
    lit("-");
    size_t n = digits();
    if (n == 0 || n > 5) return false;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return ec == std::errc() && end == s_.data() + pos_ && out >= -32768 && out <= 32767;
  }

  bool done() const { return pos_ == s_.size(); }

 private:
  size_t digits() {
    size_t n = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      ++pos_;
      ++n;
    }
    return n;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

bool axes(std::string_view line, std::string_view label, std::array<long, 3> &out) {
  Fields f(line);
  return f.lit(label) && f.lit("X: ") && f.count(out[0]) && f.lit("     Y: ") && f.count(out[1]) && f.lit("     Z: ") &&
         f.count(out[2]) && f.lit(" \r") && f.done();
}

// Reads line (one of the report's text lines, stage 2, 4, ... 12) into r.
bool read_line(int stage, std::string_view line, Report &r) {
  Fields f(line);
  switch (stage) {
    case 2:
      return f.lit(" Roll: ") && f.fixed(2, r.roll) && f.lit("     Pitch: ") && f.fixed(2, r.pitch) &&
             f.lit("     Yaw: ") && f.fixed(2, r.yaw) && f.lit(" \r") && f.done();
    case 4: return axes(line, " Acceleration: ", r.accel);
    case 6: return axes(line, " Gyroscope: ", r.gyro);
    case 8: return axes(line, " Magnetic: ", r.magn);
    case 10:
      return f.lit(" Pressure: ") && f.fixed(2, r.pressure_hpa) && f.lit("     Altitude: ") &&
             f.fixed(2, r.altitude_m) && f.lit(" \r") && f.done();
    case 12: return f.lit(" Temperature: ") && f.fixed(1, r.temperature_c) && f.lit(" \r") && f.done();
    default: return line == kBlankLine;
  }
}

constexpr int kLastStage = 12;

// A detection line's ending after its prefix: "is ...", "NULL", with the CR a
// terminal may add. found says which.
bool detection_rest(std::string_view rest, std::string_view found_text, bool &found) {
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  if (rest == found_text) {
    found = true;
    return true;
  }
  found = false;
  return rest == "NULL";
}

}  // namespace

void Reader::feed(std::string_view bytes) {
  for (char c : bytes) {
    ++counts_.bytes;
    if (c == '\n') {
      bool ends_cr = last_ == '\r';
      line_done(previous_cr_);
      previous_cr_ = ends_cr;
      last_ = '\0';
      length_ = 0;
      overlong_ = false;
      line_begin_ = counts_.bytes;
      continue;
    }
    last_ = c;
    if (length_ < line_.size()) {
      line_[length_++] = c;
    } else {
      overlong_ = true;
    }
  }
}

void Reader::spoil() {
  ++counts_.malformed;
  listener_.malformed();
  stage_ = 0;
  counted_ = true;
}

void Reader::line_done(bool after_cr) {
  if (overlong_) {
    if (stage_ > 0) spoil();
    return;
  }
  std::string_view line(line_.data(), length_);

  // A detection line: a board reset. Bytes of a report it cut short may come
  // before it on the same line.
  for (auto [prefix, found_text, sensor] :
       {std::tuple{kMotionPrefix, std::string_view("is ICM-20948"), Sensor::Motion},
        std::tuple{kPressurePrefix, std::string_view("is BMP280"), Sensor::Pressure}}) {
    size_t at = line.find(prefix);
    bool found = false;
    if (at != std::string_view::npos && detection_rest(line.substr(at + prefix.size()), found_text, found)) {
      if (stage_ > 0) ++counts_.cut;
      stage_ = 0;
      synced_ = true;
      counted_ = false;
      ++counts_.detections;
      listener_.detection(sensor, found);
      return;
    }
  }

  // A report begins with its separator framed by CR LF: the line before it
  // ended in CR (the firmware's blank line, or a line whose own line feed was
  // lost). A separator glued to other bytes is noise.
  if (line == kSeparatorLine && after_cr) {
    if (stage_ > 0) spoil();
    current_ = Report{};
    current_.begin = line_begin_ - 2;  // the CR LF before the separator
    stage_ = 1;
    synced_ = true;
    counted_ = false;
    return;
  }

  if (stage_ > 0) {
    if (!read_line(stage_, line, current_)) {
      spoil();
      return;
    }
    if (stage_ == kLastStage) {
      current_.end = counts_.bytes;
      ++counts_.reports;
      stage_ = 0;
      listener_.report(current_);
      return;
    }
    ++stage_;
    return;
  }

  // Between reports only blank lines belong. A labelled line there is the rest
  // of a report whose separator was spoilt: one malformed report, counted once.
  // Before the reader has found its place it is the tail of a report the
  // stream began inside, which is not a fault.
  if (synced_ && !counted_ && line.find(':') != std::string_view::npos) {
    ++counts_.malformed;
    listener_.malformed();
    counted_ = true;
  }
}

namespace {

class Collector : public Listener {
 public:
  explicit Collector(std::string_view text, Parsed &p) : text_(text), p_(p) {}
  void detection(Sensor sensor, bool found) override {
    std::string &line = sensor == Sensor::Motion ? p_.motion_line : p_.pressure_line;
    if (!line.empty()) return;
    if (sensor == Sensor::Motion) {
      line = found ? kMotionFound : kMotionNull;
    } else {
      line = found ? kPressureFound : kPressureNull;
    }
  }
  void report(const Report &r) override {
    p_.reports.push_back(r);
    p_.reports.back().text = text_.substr(r.begin, r.end - r.begin);
  }

 private:
  std::string_view text_;
  Parsed &p_;
};

}  // namespace

Parsed parse(std::string_view text) {
  Parsed p;
  Collector collect(text, p);
  Reader reader(collect);
  reader.feed(text);
  p.malformed = reader.counts().malformed;
  return p;
}

}  // namespace console
