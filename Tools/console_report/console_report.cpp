// Console text to numbers. A report is seven lines, each framed by "\r\n":
// the separator, then roll/pitch/yaw, acceleration, gyroscope, magnetic field,
// pressure/altitude and temperature. Values are read after their labels, in
// that order; a report cut short (the run ended inside it) is left out.
#include "console_report.h"

#include <cstdlib>
#include <string>

namespace console {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // Moves past label; false if it does not come before the end.
  bool skip(std::string_view label) {
    size_t at = s_.find(label, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + label.size();
    return true;
  }
  bool number(std::string_view label, double &out) {
    if (!skip(label)) return false;
    std::string digits;
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\r' && s_[pos_] != '\n') digits += s_[pos_++];
    if (digits.empty()) return false;
    char *end = nullptr;
    out = std::strtod(digits.c_str(), &end);
    return end == digits.c_str() + digits.size();
  }
  bool integer(std::string_view label, long &out) {
    double v = 0;
    if (!number(label, v) || !(v >= -1e15 && v <= 1e15)) return false;
    out = static_cast<long>(v);
    return static_cast<double>(out) == v;
  }
  bool axes(std::string_view label, std::array<long, 3> &out) {
    return skip(label) && integer("X:", out[0]) && integer("Y:", out[1]) && integer("Z:", out[2]);
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool parse_one(std::string_view body, Report &r) {
  Cursor c(body);
  return c.number("Roll:", r.roll) && c.number("Pitch:", r.pitch) && c.number("Yaw:", r.yaw) &&
         c.axes("Acceleration:", r.accel) && c.axes("Gyroscope:", r.gyro) && c.axes("Magnetic:", r.magn) &&
         c.number("Pressure:", r.pressure_hpa) && c.number("Altitude:", r.altitude_m) &&
         c.number("Temperature:", r.temperature_c) && c.skip(" \r\n");
}

std::string line_at(std::string_view text, size_t &pos) {
  size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {};
  std::string line(text.substr(pos, nl - pos));
  pos = nl + 1;
  return line;
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed p;
  size_t first = text.find(kSeparator);
  size_t head_end = first == std::string_view::npos ? text.size() : first;
  std::string_view head = text.substr(0, head_end);
  size_t pos = 0;
  p.motion_line = line_at(head, pos);
  p.pressure_line = line_at(head, pos);
  size_t at = first;
  while (at != std::string_view::npos) {
    size_t next = text.find(kSeparator, at + kSeparator.size());
    std::string_view body = text.substr(at, (next == std::string_view::npos ? text.size() : next) - at);
    Report r;
    if (parse_one(body.substr(kSeparator.size()), r)) {
      // The report ends with the line feed after the temperature.
      size_t end = body.find("Temperature:");
      end = body.find('\n', end);
      r.text = body.substr(0, end + 1);
      p.reports.push_back(r);
    } else if (next != std::string_view::npos) {
      ++p.malformed;  // a report followed by another must be whole
    }
    at = next;
  }
  return p;
}

}  // namespace console
