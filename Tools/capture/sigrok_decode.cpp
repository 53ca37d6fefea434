#include "sigrok_decode.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace capture {
namespace {

// Decoding at more than this rate only costs time: I2C at 100 kHz and the
// console at 115200 baud keep over 17 samples per bit.
constexpr uint64_t kMaxDecodeRate = 2'000'000;
constexpr size_t kHeaderLimit = 1 << 20;

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

enum class Format { Vcd, Session };

struct VcdHeader {
  uint64_t timescale_ps = 0;
  std::vector<std::string> signals;
};

[[noreturn]] void fail(const std::string &path, const std::string &what) {
  throw std::runtime_error(path + ": " + what);
}

Format sniff(const std::string &path, VcdHeader &vcd) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot read the capture");
  std::string head(kHeaderLimit, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.size() >= 4 && head.compare(0, 4, "PK\x03\x04") == 0) return Format::Session;
  const size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || head[first] != '$') {
    fail(path, "not a capture: neither a VCD nor a sigrok session file (.sr)");
  }
  const size_t defs = head.find("$enddefinitions");
  if (defs == std::string::npos) fail(path, "a VCD without $enddefinitions in its first MiB (cut or not a VCD)");
  vcd.timescale_ps = vcd_timescale_ps(std::string_view(head).substr(0, defs));
  vcd.signals = vcd_signal_names(std::string_view(head).substr(0, defs));
  if (vcd.timescale_ps == 0) fail(path, "a VCD without a valid $timescale");
  const size_t hash = head.find('#', defs);
  if (hash == std::string::npos) fail(path, "a VCD without any timestamp (cut short?)");
  size_t end = hash + 1;
  while (end < head.size() && std::isdigit(static_cast<unsigned char>(head[end]))) ++end;
  if (end == hash + 1) fail(path, "a VCD with a bad first timestamp");
  {
    std::ifstream whole(path, std::ios::binary);
    const std::string problem = vcd_problem(whole, vcd.timescale_ps);
    if (!problem.empty()) throw std::runtime_error(path + ":" + problem);
  }
  return Format::Vcd;
}

std::string run_to_text(const std::vector<std::string> &argv, const std::string &path, std::string &err) {
  std::string out;
  const ChildResult r = run_child(argv, [&out](const std::string &line) {
    out += line;
    out += '\n';
    return out.size() < kHeaderLimit;
  });
  if (r.interrupted) throw DecodeInterrupted();
  if (!r.started) fail(path, r.problem + " (sigrok-cli decodes captures: install it, e.g. scripts/setup.sh test)");
  err = r.err;
  if (r.status != 0) fail(path, "sigrok-cli could not read the capture: " + std::string(err.substr(0, err.find('\n'))));
  return out;
}

// sigrok's own decoders accept a channel name only as an option value.
bool usable_name(const std::string &n) { return !n.empty() && n.find_first_of(":=,") == std::string::npos; }

}  // namespace

std::string parse_channel_names(const std::string &text, ChannelNames &names) {
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return "--capture-channels: '" + item + "' is not LINE=NAME (scl, sda, tx)";
    const std::string line = lower(item.substr(0, eq)), name = item.substr(eq + 1);
    if (!usable_name(name)) return "--capture-channels: '" + item + "' needs a channel name without ':', '=' or ','";
    if (line == "scl") names.scl = name;
    else if (line == "sda") names.sda = name;
    else if (line == "tx") {
      names.tx = name;
      names.tx_required = true;
    } else {
      return "--capture-channels: unknown line '" + line + "' (scl, sda, tx)";
    }
    pos = comma + 1;
  }
  return {};
}

uint64_t DecodedCapture::ns_of(uint64_t sample) const {
  if (samplerate == 0) return 0;
  return static_cast<uint64_t>(static_cast<long double>(sample) * 1e9L / static_cast<long double>(samplerate));
}

DecodedCapture decode_capture(const std::string &path, const ChannelNames &names, unsigned baud) {
  VcdHeader vcd;
  const Format format = sniff(path, vcd);
  std::vector<std::string> input = {"-i", path};
  DecodedCapture d;
  if (format == Format::Vcd) {
    const uint64_t rate = 1'000'000'000'000 / vcd.timescale_ps;  // samples per second of the VCD's time unit
    const uint64_t down = std::max<uint64_t>(1, rate / kMaxDecodeRate);
    // skip=0: sample 0 is time 0 of the VCD, whatever its first timestamp.
    input.insert(input.begin(), {"-I", "vcd:downsample=" + std::to_string(down) + ":skip=0"});
  }
  const std::string program = "sigrok-cli";
  CaptureInfo info;
  if (format == Format::Vcd) {
    // Read from the header: asking sigrok-cli would read the whole file once more.
    const uint64_t rate = 1'000'000'000'000 / vcd.timescale_ps;
    info.samplerate = rate / std::max<uint64_t>(1, rate / kMaxDecodeRate);
    info.channels = vcd.signals;
  } else {
    std::vector<std::string> show = {program};
    show.insert(show.end(), input.begin(), input.end());
    show.push_back("--show");
    std::string err;
    info = parse_show(run_to_text(show, path, err));
  }
  d.samplerate = info.samplerate;
  if (d.samplerate == 0) fail(path, "the capture gives no samplerate");

  auto find = [&](const std::string &want) -> std::string {
    for (const std::string &c : info.channels)
      if (lower(c) == lower(want)) return c;
    return {};
  };
  std::string all;
  for (const std::string &c : info.channels) all += (all.empty() ? "" : ", ") + c;
  const std::string scl = find(names.scl), sda = find(names.sda), tx = find(names.tx);
  for (const auto &[want, got] : {std::pair{names.scl, scl}, std::pair{names.sda, sda}}) {
    if (got.empty())
      fail(path, "no channel '" + want + "' in the capture (it has: " + all + "); see --capture-channels");
  }
  if (names.tx_required && tx.empty()) fail(path, "no channel '" + names.tx + "' in the capture (it has: " + all + ")");
  for (const std::string &n : {scl, sda, tx}) {
    if (!n.empty() && !usable_name(n)) fail(path, "the channel name '" + n + "' cannot be given to sigrok's decoders");
  }
  d.has_tx = !tx.empty();

  // The two decoders in two processes at once: each costs the time of its
  // own bit waits in sigrok's decoder, the UART's the longer.
  auto decoder_argv = [&](const std::vector<std::string> &decoder) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), decoder.begin(), decoder.end());
    argv.push_back("--protocol-decoder-samplenum");
    return argv;
  };
  struct Pass {
    ChildResult result;
    size_t unreadable = 0;
  };
  auto decode = [](const std::vector<std::string> &argv, const std::function<void(const Annotation &)> &take) {
    Pass p;
    p.result = run_child(argv, [&](const std::string &line) {
      Annotation a;
      if (parse_annotation(line, a)) take(a);
      else ++p.unreadable;
      return true;
    });
    return p;
  };
  std::vector<std::pair<uint64_t, uint8_t>> tx_bytes;
  Pass uart;
  std::thread uart_thread;
  if (d.has_tx) {
    const std::vector<std::string> argv = decoder_argv(
        {"-P", "uart:baudrate=" + std::to_string(baud) + ":tx=" + tx + ":format=hex", "-A", "uart=tx-data"});
    uart_thread = std::thread([&, argv] {
      uart = decode(argv, [&tx_bytes](const Annotation &a) {
        if (a.kind == Annotation::Kind::UartTx) tx_bytes.emplace_back(a.begin, a.value);
      });
    });
  }
  I2cEventBuilder builder;
  const Pass i2c =
      decode(decoder_argv({"-P", "i2c:scl=" + scl + ":sda=" + sda, "-A",
                           "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"}),
             [&builder](const Annotation &a) { builder.add(a); });
  if (uart_thread.joinable()) uart_thread.join();

  if (i2c.result.interrupted || uart.result.interrupted) throw DecodeInterrupted();
  for (const Pass *p : {static_cast<const Pass *>(&i2c), static_cast<const Pass *>(&uart)}) {
    if (p == &uart && !d.has_tx) continue;
    const ChildResult &r = p->result;
    if (!r.started) fail(path, r.problem + " (sigrok-cli decodes captures: install it, e.g. scripts/setup.sh test)");
    if (r.status != 0) fail(path, "sigrok-cli could not decode the capture: " + r.err.substr(0, r.err.find('\n')));
  }
  const size_t unreadable = i2c.unreadable + uart.unreadable;
  if (unreadable > 0) d.problems.push_back(std::to_string(unreadable) + " lines of sigrok-cli's output not understood");
  d.i2c = builder.finish();
  for (const std::string &p : builder.problems()) d.problems.push_back(p);
  std::stable_sort(tx_bytes.begin(), tx_bytes.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  for (const auto &b : tx_bytes) d.tx += static_cast<char>(b.second);
  return d;
}

}  // namespace capture
