#include "sigrok_output.h"

#include "hex.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace capture {
namespace {

using sim::printable;


// The whole text must be the number: "12x" stops the conversion early and fails the end test, and
// a value beyond 64 bits fails through the error code.
bool to_u64(std::string_view s, uint64_t &out) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// Takes one or two hex digits without a prefix, so "3B" gives 59. The length limit keeps the value
// within 0 to 255, which makes the narrowing cast lossless; out is untouched on failure.
bool hex_byte(std::string_view s, uint8_t &out) {
  unsigned v = 0;
  if (s.empty() || s.size() > 2) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string sample_text(uint64_t s) { return "sample " + std::to_string(s); }

}  // namespace

bool parse_annotation(std::string_view line, Annotation &out) {
  line = trim(line);
  // For "120-135 i2c-1: Start" the first dash is at 3 and the first space at 7, so the samples are
  // 120 and 135. The dash inside "i2c-1" comes after the space, and a line where that is the first
  // dash is refused.
  const size_t dash = line.find('-');
  const size_t space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return false;
  Annotation a;
  if (!to_u64(line.substr(0, dash), a.begin) || !to_u64(line.substr(dash + 1, space - dash - 1), a.end)) return false;
  std::string_view rest = line.substr(space + 1);
  // Splits at the first colon followed by a space, so a later one, as in "Address read: 68", stays
  // in the text.
  const size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view decoder = rest.substr(0, colon);
  const std::string_view text = rest.substr(colon + 2);
  // Begin may equal end, but a range running backwards means the line isn't an annotation.
  if (a.end < a.begin) return false;
  a.kind = Annotation::Kind::Other;
  if (starts_with(decoder, "i2c")) {
    struct Named {
      std::string_view prefix;
      Annotation::Kind kind;
    };
    static constexpr Named kWithValue[] = {{"Address read:", Annotation::Kind::AddressRead},
                                           {"Address write:", Annotation::Kind::AddressWrite},
                                           {"Data read:", Annotation::Kind::DataRead},
                                           {"Data write:", Annotation::Kind::DataWrite}};
    // These compare the whole text, so "Start repeat" can't be taken for "Start".
    if (text == "Start") a.kind = Annotation::Kind::Start;
    else if (text == "Start repeat") a.kind = Annotation::Kind::RepeatedStart;
    else if (text == "Stop") a.kind = Annotation::Kind::Stop;
    else if (text == "ACK") a.kind = Annotation::Kind::Ack;
    else if (text == "NACK") a.kind = Annotation::Kind::Nack;
    for (const Named &n : kWithValue) {
      if (starts_with(text, n.prefix)) {
        // A known byte label without a readable value makes the whole line fail, whereas UART text
        // that isn't a hex byte is still accepted, as Other.
        if (!hex_byte(trim(text.substr(n.prefix.size())), a.value)) return false;
        a.kind = n.kind;
      }
    }
  } else if (starts_with(decoder, "uart")) {
    if (hex_byte(text, a.value)) a.kind = Annotation::Kind::UartTx;
  }
  // Written only here, so a refused line leaves the caller's annotation as it was.
  out = a;
  return true;
}

// UART bytes are left out here, so a caller that wants them must collect them from the annotations
// itself.
void I2cEventBuilder::add(const Annotation &a) {
  if (a.kind != Annotation::Kind::Other && a.kind != Annotation::Kind::UartTx) anns_.push_back(a);
}

std::vector<I2cWireEvent> I2cEventBuilder::finish() {
  // Stable, so annotations that begin at the same sample keep the order in which they were added.
  std::stable_sort(anns_.begin(), anns_.end(),
                   [](const Annotation &x, const Annotation &y) { return x.begin < y.begin; });
  std::vector<I2cWireEvent> out;
  bool pending = false;  // out.back() is a byte still waiting for its acknowledge bit
  // Direction set by the latest address; until one is seen, a read data byte counts as going
  // against it.
  bool reading = false;
  // Must run before anything is pushed: it removes out.back(), which is the unacknowledged byte
  // only as long as nothing follows it.
  auto drop_pending = [&]() {
    if (!pending) return;
    problems_.push_back("a byte without its acknowledge bit at " + sample_text(out.back().sample));
    out.pop_back();
    pending = false;
  };
  for (const Annotation &a : anns_) {
    I2cWireEvent e;
    e.sample = a.begin;
    switch (a.kind) {
      case Annotation::Kind::Start:
      case Annotation::Kind::RepeatedStart:
      case Annotation::Kind::Stop:
        drop_pending();
        e.kind = a.kind == Annotation::Kind::Start           ? I2cWireEvent::Kind::Start
                 : a.kind == Annotation::Kind::RepeatedStart ? I2cWireEvent::Kind::RepeatedStart
                                                             : I2cWireEvent::Kind::Stop;
        out.push_back(e);
        break;
      case Annotation::Kind::AddressRead:
      case Annotation::Kind::AddressWrite:
      case Annotation::Kind::DataRead:
      case Annotation::Kind::DataWrite:
        drop_pending();
        e.value = a.value;
        if (a.kind == Annotation::Kind::AddressRead || a.kind == Annotation::Kind::AddressWrite) {
          e.kind = I2cWireEvent::Kind::Address;
          reading = a.kind == Annotation::Kind::AddressRead;
        } else {
          e.kind = I2cWireEvent::Kind::Data;
          // The mismatch is only reported. The byte is kept, with the direction its own annotation
          // gives.
          if ((a.kind == Annotation::Kind::DataRead) != reading) {
            problems_.push_back("a data byte against the transfer's direction at " + sample_text(a.begin));
          }
        }
        e.read = e.kind == I2cWireEvent::Kind::Address ? reading : a.kind == Annotation::Kind::DataRead;
        out.push_back(e);
        pending = true;
        break;
      case Annotation::Kind::Ack:
      case Annotation::Kind::Nack:
        if (!pending) {
          problems_.push_back("an acknowledge bit without a byte at " + sample_text(a.begin));
          break;
        }
        // Completes the byte pushed earlier. For a write address at sample 100 and an ACK at 180,
        // the result is one Address event at 100 with ack true.
        out.back().ack = a.kind == Annotation::Kind::Ack;
        pending = false;
        break;
      case Annotation::Kind::UartTx:
      case Annotation::Kind::Other: break;
    }
  }
  // A capture may end between a byte and its acknowledge bit.
  drop_pending();
  // Makes the builder ready for another set of annotations; problems_ is kept, so it adds up over
  // several calls.
  anns_.clear();
  return out;
}

CaptureInfo parse_show(std::string_view text) {
  CaptureInfo info;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline empties the text, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (starts_with(line, "Samplerate: ")) {
      std::string_view v = trim(line.substr(12));
      uint64_t scale = 1;
      // sigrok prints "5000000" or "24 MHz" / "500 kHz" depending on the version.
      const size_t sp = v.find(' ');
      if (sp != std::string_view::npos) {
        const std::string_view unit = v.substr(sp + 1);
        // An unknown unit gives 0, which leaves the samplerate at "not given" instead of storing a
        // wrong one.
        scale = unit == "GHz"   ? 1'000'000'000
                : unit == "MHz" ? 1'000'000
                : unit == "kHz" ? 1'000
                : unit == "Hz"  ? 1
                                : 0;
        v = v.substr(0, sp);
      }
      uint64_t n = 0;
      // The zero test must come first because scale is then a divisor. The division rules out
      // overflow before multiplying: "24 MHz" gives 24 * 1000000 = 24000000.
      if (scale != 0 && to_u64(v, n) && n <= UINT64_MAX / scale) info.samplerate = n * scale;
    } else if (starts_with(line, "- ") && line.size() > 9 && line.substr(line.size() - 7) == ": logic") {
      // Nine characters are not the name: "- " in front and ": logic" behind. "- SCL: logic" has
      // 12, leaving 3 for "SCL"; the size test above rules out an empty name.
      info.channels.emplace_back(line.substr(2, line.size() - 9));
    }
  }
  return info;
}

uint64_t vcd_timescale_ps(std::string_view header) {
  const size_t at = header.find("$timescale");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = header.substr(at + 10);
  const size_t end = rest.find("$end");
  if (end == std::string_view::npos) return 0;
  rest = rest.substr(0, end);
  // Dropping all white space makes "1 ns", "1ns" and a number and unit on separate lines read the
  // same.
  std::string compact;
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  size_t digits = 0;
  while (digits < compact.size() && compact[digits] >= '0' && compact[digits] <= '9') ++digits;
  uint64_t n = 0;
  // Only 1, 10 and 100 are accepted, so the largest product, 100 s, is 10^14 ps and fits easily. A
  // missing number fails in to_u64.
  if (!to_u64(std::string_view(compact).substr(0, digits), n) || (n != 1 && n != 10 && n != 100)) return 0;
  const std::string_view unit = std::string_view(compact).substr(digits);
  const uint64_t ps = unit == "s"    ? 1'000'000'000'000
                      : unit == "ms" ? 1'000'000'000
                      : unit == "us" ? 1'000'000
                      : unit == "ns" ? 1'000
                      : unit == "ps" ? 1
                                     : 0;
  return n * ps;
}

std::vector<std::string> vcd_signal_names(std::string_view header) {
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = header.find("$var", at)) != std::string_view::npos) {
    at += 4;
    const size_t end = header.find("$end", at);
    // A declaration without its end stops the search, but the names found so far are returned.
    if (end == std::string_view::npos) break;
    std::vector<std::string_view> words;
    std::string_view body = header.substr(at, end - at);
    while (!body.empty()) {
      const size_t b = body.find_first_not_of(" \t\r\n");
      if (b == std::string_view::npos) break;
      body.remove_prefix(b);
      // The last word has no white space after it; min turns the "not found" position into the end
      // of the body.
      const size_t e = std::min(body.find_first_of(" \t\r\n"), body.size());
      words.push_back(body.substr(0, e));
      body.remove_prefix(e);
    }
    // type, size, identifier, reference [, bit range]
    if (words.size() >= 4 && words[1] == "1") names.emplace_back(words[3]);
    at = end + 4;
  }
  return names;
}

std::string vcd_problem(std::istream &in, uint64_t timescale_ps) {
  if (timescale_ps == 0) return "0: no timescale";
  std::map<std::string, std::string> ids;  // identifier code -> name
  std::map<std::string, int> names;        // lower-case one-bit names -> how many
  std::streambuf &bytes = *in.rdbuf();
  std::string line;
  size_t number = 0;
  bool body = false, comment = false;
  std::vector<std::string> var;  // the words of a $var declaration being read
  bool in_var = false;
  uint64_t last = 0;
  const uint64_t max_units = kMaxCaptureSeconds * (1'000'000'000'000 / timescale_ps);
  auto at_line = [&number](const std::string &what) { return std::to_string(number) + ": " + what; };
  for (bool more = true; more;) {
    line.clear();
    more = false;
    for (int c; (c = bytes.sbumpc()) != std::char_traits<char>::eof();) {
      if (c == '\n') {
        more = true;
        break;
      }
      if (line.size() == kMaxVcdLine) return at_line("line too long");
      line.push_back(static_cast<char>(c));
    }
    if (!more && line.empty()) break;
    ++number;
    std::istringstream tokens(line);
    for (std::string t; tokens >> t;) {
      if (comment) {
        comment = t != "$end";
        continue;
      }
      if (t == "$comment") {
        comment = true;
        continue;
      }
      if (!body) {
        if (in_var) {
          if (t != "$end") {
            var.push_back(t);
            continue;
          }
          in_var = false;
          // type, size, identifier, reference [, bit range]
          if (var.size() < 4) return at_line("a $var without its identifier and name");
          ids[var[2]] = var[3];
          std::string lower_name = var[3];
          for (char &ch : lower_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (var[1] == "1" && ++names[lower_name] == 2) return at_line("two channels named '" + var[3] + "'");
        } else if (t == "$var") {
          in_var = true;
          var.clear();
        } else if (t == "$enddefinitions") {
          body = true;
        }
        continue;
      }
      if (t[0] == '$') continue;  // $dumpvars, $dumpall, $dumpon, $dumpoff, $end
      if (t[0] == '#') {
        uint64_t time = 0;
        auto [p, ec] = std::from_chars(t.data() + 1, t.data() + t.size(), time);
        if (ec == std::errc::result_out_of_range) {  // beyond 64 bits: beyond the bound below too
          time = UINT64_MAX;
          ec = std::errc();
        }
        if (t.size() == 1 || ec != std::errc() || p != t.data() + t.size())
          return at_line("'" + printable(t.substr(0, 24)) + "' is not a timestamp");
        if (time < last) return at_line("timestamp " + std::to_string(time) + " comes before " + std::to_string(last));
        if (time > max_units)
          return at_line("timestamp " + t.substr(1) + " is more than " + std::to_string(kMaxCaptureSeconds) +
                         " s into the capture (decoding takes time in proportion to it)");
        last = time;
      } else if (std::strchr("01xXzZ", t[0]) != nullptr) {
        std::string id = t.substr(1);
        if (id.empty() && !(tokens >> id)) return at_line("a value change without its signal");
        if (ids.count(id) == 0) return at_line("a value change of an undeclared signal '" + printable(id) + "'");
      } else if (t[0] == 'b' || t[0] == 'B' || t[0] == 'r' || t[0] == 'R') {
        std::string id;
        if (!(tokens >> id) || ids.count(id) == 0) return at_line("a vector value of an undeclared signal");
      } else {
        return at_line("'" + printable(t.substr(0, 24)) + "' is neither a timestamp nor a value change");
      }
    }
  }
  return "";
}

}  // namespace capture
