#include "vcd_writer.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace emu {
namespace {

constexpr size_t kBufferBytes = 1u << 16;

// The identifier code of signal s: one printable character per signal, from '!'.
char code(unsigned s) { return static_cast<char>('!' + s); }

}  // namespace

VcdWriter::VcdWriter(const std::string &path, const std::string &comment, std::vector<Signal> signals, Window window)
    : path_(path), signals_(std::move(signals)), window_(window) {
  // Codes run from '!', so signal 89 gets 'z', still a printable character.
  if (signals_.size() > 90) throw std::invalid_argument("a VCD of more than 90 signals");
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    throw std::runtime_error("cannot write the waveform file '" + path + "': " + std::strerror(errno));
  }
  for (const Signal &s : signals_) level_.push_back(s.initial);
  buf_.reserve(kBufferBytes + 256);
  buf_ += "$version korvel-emu $end\n$comment " + comment + " $end\n$timescale 1 ns $end\n$scope module board $end\n";
  for (unsigned s = 0; s < signals_.size(); ++s) {
    buf_ += "$var wire 1 ";
    buf_ += code(s);
    buf_ += ' ' + signals_[s].name + " $end\n";
  }
  buf_ += "$upscope $end\n$enddefinitions $end\n";
}

VcdWriter::~VcdWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

Nanos VcdWriter::window_end() const {
  // Tested by subtraction because the sum can wrap: with the default length and from = 1 it would
  // give 0.
  return window_.length > UINT64_MAX - window_.from ? UINT64_MAX : window_.from + window_.length;
}

void VcdWriter::timestamp(Nanos t) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, t);
  buf_ += '#';
  buf_.append(digits, r.ptr);
  buf_ += '\n';
  last_ = t;
}

void VcdWriter::put_value(unsigned s, bool level) {
  buf_ += level ? '1' : '0';
  buf_ += code(s);
  buf_ += '\n';
}

void VcdWriter::open_window() {
  opened_ = true;
  timestamp(window_.from);
  buf_ += "$dumpvars\n";
  for (unsigned s = 0; s < signals_.size(); ++s) put_value(s, level_[s]);
  buf_ += "$end\n";
}

void VcdWriter::drain(bool all) {
  if (file_ == nullptr || (!all && buf_.size() < kBufferBytes)) return;
  if (!failed() && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) fail();
  buf_.clear();
}

void VcdWriter::fail() {
  if (failed()) return;
  error_ = "cannot write the waveform file '" + path_ + "': " + std::strerror(errno);
  if (on_failure_) on_failure_();
}

void VcdWriter::change(Nanos t, unsigned s, bool level) {
  if (s >= signals_.size() || closed_ || failed()) return;
  if (level_[s] == level) return;
  // Must come before level_ is updated: for a change exactly at the window's start, the opening
  // values show the old level and the change follows under the same timestamp.
  if (!opened_ && t >= window_.from) open_window();
  level_[s] = level;
  if (!opened_) return;  // before the window: only the level is kept
  if (t > window_end()) {
    closed_ = true;
    return;
  }
  // Changes at one time share a timestamp, and an earlier time falls under the last one written.
  if (t > last_) timestamp(t);
  put_value(s, level);
  drain(false);
}

bool VcdWriter::finish(Nanos end) {
  if (file_ == nullptr) return !failed();
  if (!opened_ && end >= window_.from) open_window();
  if (opened_) {
    const Nanos last = std::min(end, window_end());
    if (last > last_) timestamp(last);
  }
  drain(true);
  if (std::fflush(file_) != 0) fail();
  if (std::fclose(file_) != 0) fail();
  file_ = nullptr;
  return !failed();
}

}  // namespace emu
