#include "report_check.h"

#include <cmath>
#include <cstdlib>

#include "report_text.h"

namespace report_check {
namespace {

constexpr std::string_view kSeparator = run::kReportSeparator;

// Widest values: angles from atan2/asin in single precision; an int32 in
// hundredths through single precision.
constexpr double kRollYawLimit = 180.02;
constexpr double kPitchLimit = 90.01;
constexpr double kHundredthsLimit = 21474836.48;

enum class Match { Ok, Ended, Bad };

// A cursor over one stretch of the text; the stretch may end early (the run
// stopped, or the next byte was lost), which is Ended, not Bad.
class Reader {
 public:
  Reader(std::string_view text, size_t base) : text_(text), base_(base) {}

  size_t offset() const { return base_ + pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  const std::string &error() const { return error_; }

  Match literal(std::string_view lit) {
    for (char c : lit) {
      if (at_end()) return Match::Ended;
      if (text_[pos_] != c) return fail("expected \"" + printable(lit) + "\"");
      ++pos_;
    }
    return Match::Ok;
  }

  // One of two literals (the detection lines).
  Match either(std::string_view a, std::string_view b) {
    const size_t start = pos_;
    const Match ma = literal(a);
    if (ma == Match::Ok) return Match::Ok;
    pos_ = start;
    const Match mb = literal(b);
    if (mb == Match::Ok) return Match::Ok;
    if (ma == Match::Ended || mb == Match::Ended) return Match::Ended;
    pos_ = start;
    return fail("expected \"" + printable(a) + "\" or \"" + printable(b) + "\"");
  }

  // printf's %d of an int16_t.
  Match integer(const char *what) {
    const size_t start = pos_;
    if (Match m = digits_with_sign(6); m != Match::Ok) return m;
    const std::string_view token = text_.substr(start, pos_ - start);
    if (token == "-0") return fail(std::string(what) + " is -0");
    const long v = std::strtol(std::string(token).c_str(), nullptr, 10);
    if (v < -32768 || v > 32767) return fail(std::string(what) + " outside int16");
    return Match::Ok;
  }

  // printf's %.Nf of a finite value no larger in magnitude than limit.
  Match fixed(int decimals, double limit, const char *what) {
    const size_t start = pos_;
    if (Match m = digits_with_sign(9); m != Match::Ok) return m;
    if (Match m = literal("."); m != Match::Ok) return m == Match::Bad ? fail(std::string(what) + ": no point") : m;
    for (int i = 0; i < decimals; ++i) {
      if (at_end()) return Match::Ended;
      if (!is_digit(text_[pos_])) return fail(std::string(what) + ": too few decimals");
      ++pos_;
    }
    const double v = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    if (!(std::fabs(v) <= limit))
      return fail(std::string(what) + " " + std::string(text_.substr(start, pos_ - start)) + " outside +-" +
                  std::to_string(limit));
    return Match::Ok;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*), at most max_digits digits; the text must go on after it.
  Match digits_with_sign(size_t max_digits) {
    if (!at_end() && text_[pos_] == '-') ++pos_;
    const size_t first = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    if (at_end()) return Match::Ended;
    const size_t n = pos_ - first;
    if (n == 0) return fail("expected a number");
    if (n > 1 && text_[first] == '0') return fail("number with a leading zero");
    if (n > max_digits) return fail("number too long");
    return Match::Ok;
  }

  Match fail(std::string what) {
    error_ = what + " at offset " + std::to_string(offset());
    return Match::Bad;
  }

  static std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else out += c;
    }
    return out;
  }

  std::string_view text_;
  size_t base_;
  size_t pos_ = 0;
  std::string error_;
};

#define KORVEL_MATCH(expr)          \
  do {                              \
    const Match m_ = (expr);        \
    if (m_ != Match::Ok) return m_; \
  } while (false)

Match detection_lines(Reader &r) {
  KORVEL_MATCH(r.either("Motion sersor is ICM-20948\n", "Motion sersor NULL\n"));
  KORVEL_MATCH(r.either("Pressure sersor is BMP280\n", "Pressure sersor NULL\n"));
  return Match::Ok;
}

Match triple(Reader &r, std::string_view name) {
  KORVEL_MATCH(r.literal("\r\n "));
  KORVEL_MATCH(r.literal(name));
  KORVEL_MATCH(r.literal(": X: "));
  KORVEL_MATCH(r.integer("X"));
  KORVEL_MATCH(r.literal("     Y: "));
  KORVEL_MATCH(r.integer("Y"));
  KORVEL_MATCH(r.literal("     Z: "));
  KORVEL_MATCH(r.integer("Z"));
  return r.literal(" \r\n");
}

Match report(Reader &r) {
  KORVEL_MATCH(r.literal(kSeparator));
  KORVEL_MATCH(r.literal("\r\n Roll: "));
  KORVEL_MATCH(r.fixed(2, kRollYawLimit, "roll"));
  KORVEL_MATCH(r.literal("     Pitch: "));
  KORVEL_MATCH(r.fixed(2, kPitchLimit, "pitch"));
  KORVEL_MATCH(r.literal("     Yaw: "));
  KORVEL_MATCH(r.fixed(2, kRollYawLimit, "yaw"));
  KORVEL_MATCH(r.literal(" \r\n"));
  KORVEL_MATCH(triple(r, "Acceleration"));
  KORVEL_MATCH(triple(r, "Gyroscope"));
  KORVEL_MATCH(triple(r, "Magnetic"));
  KORVEL_MATCH(r.literal("\r\n Pressure: "));
  KORVEL_MATCH(r.fixed(2, kHundredthsLimit, "pressure"));
  KORVEL_MATCH(r.literal("     Altitude: "));
  KORVEL_MATCH(r.fixed(2, kHundredthsLimit, "altitude"));
  KORVEL_MATCH(r.literal(" \r\n"));
  KORVEL_MATCH(r.literal("\r\n Temperature: "));
  KORVEL_MATCH(r.fixed(1, kHundredthsLimit, "temperature"));
  return r.literal(" \r\n");
}

#undef KORVEL_MATCH

}  // namespace

Result check_console(std::string_view text, const std::vector<size_t> &lost) {
  Result result;
  // Stretches between lost bytes; the first starts with the detection lines,
  // the others at their first report separator.
  size_t begin = 0;
  for (size_t i = 0; i <= lost.size(); ++i) {
    const size_t end = i < lost.size() ? std::min(lost[i], text.size()) : text.size();
    if (end < begin) {
      result.error = "lost-byte offsets not ascending";
      return result;
    }
    size_t from = begin;
    if (i > 0) {
      from = text.find(kSeparator, begin);
      if (from == std::string_view::npos || from >= end) {
        begin = end;
        continue;
      }
    }
    Reader r(text.substr(from, end - from), from);
    Match m = i == 0 ? detection_lines(r) : Match::Ok;
    while (m == Match::Ok && !r.at_end()) {
      m = report(r);
      if (m == Match::Ok && lost.empty()) ++result.reports;
    }
    if (m == Match::Bad) {
      result.error = r.error();
      return result;
    }
    begin = end;
  }
  return result;
}

}  // namespace report_check
