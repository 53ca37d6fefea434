/*
 * Turns finished bus operations into level changes and merges them by time into one dump of three
 * lines. The I2C and UART calls each append to their own queue, while the SDA holds are laid out
 * in full at construction. The horizon calls then drain the queues, but only up to the earlier of
 * the two horizons, because the slower source may still report something before that. One last
 * call to finish drains what remains up to the end time.
 */
#include "pin_waveform.h"

#include <algorithm>

namespace emu {
namespace {

// The order must match the Line enum, whose values index this list, and the initial levels match
// driver_, which starts all high.
std::vector<VcdWriter::Signal> pin_signals() { return {{"SCL", true}, {"SDA", true}, {"TX", true}}; }

// Between SCL and SDA going high when the master lets go of the bus.
constexpr Nanos kReleaseGapNs = 2500;

constexpr const char *kComment = "PB8 I2C1 SCL, PB9 I2C1 SDA, PA2 USART2 TX of the emulated board";

}  // namespace

PinWaveform::PinWaveform(const std::string &path, VcdWriter::Window window, std::vector<Hold> sda_holds)
    : vcd_(path, kComment, pin_signals(), window) {
  // flush looks only at the next hold entry, so the list has to be in time order.
  std::sort(sda_holds.begin(), sda_holds.end(), [](const Hold &a, const Hold &b) { return a.from < b.from; });
  for (const Hold &h : sda_holds) {
    // An empty or reversed span would never release SDA after pulling it low, or do so too early,
    // so it adds nothing.
    if (h.to <= h.from) continue;
    holds_.push_back({h.from, kHoldSda, false});
    holds_.push_back({h.to, kHoldSda, true});
  }
}

void PinWaveform::i2c_set(Nanos t, Driver d, bool level) {
  bool &now = d == kMasterScl ? master_scl_ : master_sda_;
  // Compared with the level at the queue's end, not with driver_, which lags until flush. Callers
  // can thus set a level again freely, but must go forward in time, as the queue is never sorted.
  if (now == level) return;
  now = level;
  i2c_.push_back({t, d, level});
}

void PinWaveform::i2c_start(Nanos begin, Nanos end) {
  const Nanos q = (end - begin) / 4;
  // Still high at the queue's end means no transfer holds the clock. For a repeated START over 0
  // to 4000 ns, SDA rises at 1000, SCL at 2000, SDA falls at 3000 and SCL at 4000.
  if (master_scl_) {  // from an idle bus (or after a STOP)
    i2c_set(begin, kMasterSda, true);
    i2c_set(begin + q, kMasterSda, false);
  } else {  // repeated START: SDA released while SCL is low, then SCL high
    i2c_set(begin + q, kMasterSda, true);
    i2c_set(begin + 2 * q, kMasterScl, true);
    i2c_set(begin + 3 * q, kMasterSda, false);
  }
  i2c_set(end, kMasterScl, false);
}

void PinWaveform::i2c_byte(Nanos begin, Nanos end, uint8_t byte, bool ack) {
  const Nanos span = end - begin;
  for (unsigned bit = 0; bit < 9; ++bit) {
    const bool level = bit < 8 ? ((byte >> (7 - bit)) & 1u) != 0u : !ack;
    // Edges at quarters of bit times: 4 * 9 quarters in the span.
    auto at = [&](unsigned quarter) { return begin + span * (4 * bit + quarter) / 36; };
    // Repeats the previous bit's at(4), so it only has an effect if SCL was left high. Multiplying
    // before dividing keeps rounding from adding up: in a 90000 ns span, bit 1 sets SDA at 12500
    // and raises SCL at 15000.
    i2c_set(at(0), kMasterScl, false);
    i2c_set(at(1), kMasterSda, level);
    i2c_set(at(2), kMasterScl, true);
    i2c_set(at(4), kMasterScl, false);
  }
}

void PinWaveform::i2c_stop(Nanos begin, Nanos end) {
  const Nanos q = (end - begin) / 4;
  i2c_set(begin, kMasterScl, false);
  // SDA has to be low before SCL rises, or its final rise would not exist and no STOP would show.
  i2c_set(begin + q, kMasterSda, false);
  i2c_set(begin + 2 * q, kMasterScl, true);
  i2c_set(end, kMasterSda, true);
}

void PinWaveform::i2c_release(Nanos at) {
  // SCL first, then SDA: a logic analyser reads the release as a STOP.
  i2c_set(at, kMasterScl, true);
  i2c_set(at + kReleaseGapNs, kMasterSda, true);
}

void PinWaveform::i2c_horizon(Nanos horizon) {
  i2c_horizon_ = std::max(i2c_horizon_, horizon);
  flush(std::min(i2c_horizon_, uart_horizon_));
}

void PinWaveform::uart_frame(Nanos begin, uint64_t bit_ps, uint16_t data, unsigned data_bits) {
  bool level = true;
  for (unsigned bit = 0; bit <= data_bits + 1; ++bit) {
    // bit 0: start (low); 1..data_bits: data LSB first; then the stop level.
    const bool want = bit == 0 ? false : bit <= data_bits ? ((data >> (bit - 1)) & 1u) != 0u : true;
    if (want == level && bit != 0) continue;
    level = want;
    // Offsets count from the frame's start, so the rounding of one bit is not carried into the
    // next: at 8694444 ps per bit, bit 9 lies at 78249 ns, where whole nanoseconds per bit would
    // give 78246.
    uart_.push_back({begin + bit * bit_ps / 1000, kUartTx, level});
  }
}

void PinWaveform::uart_horizon(Nanos horizon) {
  uart_horizon_ = std::max(uart_horizon_, horizon);
  flush(std::min(i2c_horizon_, uart_horizon_));
}

// A three-way merge that takes the earliest pending change each round. On equal times I2C goes
// before UART, and both before a hold.
void PinWaveform::flush(Nanos upto) {
  for (;;) {
    const Change *first = nullptr;
    int from = -1;
    if (!i2c_.empty() && i2c_.front().t <= upto) first = &i2c_.front(), from = 0;
    if (!uart_.empty() && uart_.front().t <= upto && (first == nullptr || uart_.front().t < first->t))
      first = &uart_.front(), from = 1;
    if (next_hold_ < holds_.size() && holds_[next_hold_].t <= upto &&
        (first == nullptr || holds_[next_hold_].t < first->t))
      first = &holds_[next_hold_], from = 2;
    if (first == nullptr) return;
    // Copied before the pop, which destroys the element first points to.
    const Change c = *first;
    if (from == 0) i2c_.pop_front();
    else if (from == 1) uart_.pop_front();
    else ++next_hold_;
    driver_[c.driver] = c.level;
    switch (c.driver) {
      case kMasterScl: vcd_.change(c.t, kScl, driver_[kMasterScl]); break;
      case kMasterSda:
      case kHoldSda: vcd_.change(c.t, kSda, driver_[kMasterSda] && driver_[kHoldSda]); break;
      case kUartTx: vcd_.change(c.t, kTx, driver_[kUartTx]); break;
      case kDrivers: break;
    }
  }
}

bool PinWaveform::finish(Nanos end) {
  // Ignores the horizons, since no more reports are expected; changes later than end stay queued
  // and unwritten.
  flush(end);
  return vcd_.finish(end);
}

}  // namespace emu
