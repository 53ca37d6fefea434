// The board's bus: START/address, bytes and STOP handed to the target that the
// address selects, with the faults applied on the wire, the trace and the
// answer override. Each event first brings the chips up to the present time.
#include "board.h"

#include <algorithm>

#include "ak09916.h"
#include "bmp280.h"
#include "diagnostics.h"
#include "icm20948.h"
#include "noise.h"
#include "world.h"

namespace sim {
namespace {
// A target whose read was cut by a reset of the master holds SDA low for the
// rest of its byte and the acknowledge slot: nine clocks at the most.
constexpr unsigned kStuckTargetClocks = 9;
}  // namespace

Board::Board(const BoardConfig &cfg)
    : faults_(cfg.faults),
      busy_end_(faults_.busy_for > UINT64_MAX - faults_.busy_from ? UINT64_MAX
                                                                  : faults_.busy_from + faults_.busy_for),
      world_(std::make_unique<World>(load_scenario(cfg.scenario))),
      noise_(std::make_unique<Noise>(cfg.seed)),
      diag_(std::make_unique<Diagnostics>()),
      mag_(std::make_unique<Ak09916>(*world_, *noise_, faults_, *diag_)),
      icm_(std::make_unique<Icm20948>(*world_, *noise_, faults_, *diag_, *mag_)),
      bmp_(std::make_unique<Bmp280>(*world_, *noise_, faults_, *diag_)) {
  // The ICM-20948 takes its magnetometer with it when it is absent or gone.
  slots_.push_back(Slot{icm_.get(), icm_->address(), faults_.icm_absent, faults_.icm_gone_at});
  slots_.push_back(Slot{bmp_.get(), bmp_->address(), faults_.bmp_absent, faults_.bmp_gone_at});
  // The AK09916 sits on the ICM-20948's auxiliary bus; it reaches the host bus
  // only through the ICM-20948's bypass (answers()).
  slots_.push_back(Slot{mag_.get(), mag_->address(), faults_.icm_absent || faults_.mag_absent, faults_.icm_gone_at});
  if (faults_.sda_stuck) stuck_clocks_left_ = kStuckTargetClocks;
}

Board::~Board() = default;

std::string Board::fault_now(LiveFault fault, Nanos duration) {
  switch (fault) {
    case LiveFault::IcmGone:
      faults_.icm_gone_at = std::min(faults_.icm_gone_at, now_);
      for (Slot &slot : slots_)
        if (slot.target == icm_.get() || slot.target == mag_.get()) slot.gone_at = faults_.icm_gone_at;
      break;
    case LiveFault::BmpGone:
      faults_.bmp_gone_at = std::min(faults_.bmp_gone_at, now_);
      for (Slot &slot : slots_)
        if (slot.target == bmp_.get()) slot.gone_at = faults_.bmp_gone_at;
      break;
    case LiveFault::BusBusy:
      if (faults_.busy_from != UINT64_MAX) return "the bus is held busy once in a run, and it was set already";
      // The hold begins after this instant, so that the trace shows its edge.
      faults_.busy_from = now_ + 1;
      faults_.busy_for = duration;
      busy_end_ = duration > UINT64_MAX - faults_.busy_from ? UINT64_MAX : faults_.busy_from + duration;
      break;
    case LiveFault::Arlo:
      faults_.arlo_at = now_;
      arlo_done_ = false;
      break;
    case LiveFault::Berr:
      faults_.berr_at = now_;
      berr_done_ = false;
      break;
  }
  return {};
}

void Board::move_world(const WorldMove &move, Nanos over) { world_->move(now_, move, over); }

Truth Board::truth_at(Nanos t) const {
  const Physics p = world_->at(t);
  return Truth{p.roll_deg, p.pitch_deg, p.yaw_deg, p.pressure_pa, p.altitude_m, p.temperature_c};
}

const std::vector<std::string> &Board::unmodelled() const { return diag_->notes(); }

bool Board::bus_busy() const { return sda_held_low(); }

bool Board::sda_held_low() const { return sda_held_at(now_); }

Nanos Board::next_sda_change(Nanos after) const {
  Nanos t = UINT64_MAX;
  for (const Nanos edge : {faults_.busy_from, busy_end_}) {
    if (edge > after) t = std::min(t, edge);
  }
  return t;
}

bool Board::sda_held_at(Nanos t) const {
  const bool window = t >= faults_.busy_from && t - faults_.busy_from < faults_.busy_for;
  return window || stuck_clocks_left_ > 0;
}

void Board::report_sda(Nanos t) {
  sda_report_started_ = true;
  const bool held = sda_held_at(t);
  if (held == sda_reported_) return;
  sda_reported_ = held;
  BusEvent ev{t, BusEvent::Kind::SdaHeld, 0, static_cast<uint8_t>(held), false};
  emit(ev, false);
}

void Board::follow_sda(Nanos to) {
  if (!sda_report_started_) report_sda(now_);
  for (const Nanos edge : {faults_.busy_from, busy_end_}) {
    if (edge > now_ && edge <= to) report_sda(edge);
  }
}

void Board::clock_scl() {
  if (stuck_clocks_left_ > 0 && --stuck_clocks_left_ == 0) report_sda(now_);
}

void Board::line_stop() { stop(); }

BusUpset Board::take_due_upset() {
  BusUpset upset = BusUpset::None;
  if (!arlo_done_ && now_ >= faults_.arlo_at) {
    arlo_done_ = true;
    upset = BusUpset::ArbitrationLost;
  } else if (!berr_done_ && now_ >= faults_.berr_at) {
    berr_done_ = true;
    upset = BusUpset::BusError;
  }
  if (upset == BusUpset::None) return upset;
  sync();
  if (answers(addressed_)) addressed_->target->on_stop();
  addressed_ = nullptr;
  BusEvent ev{now_, BusEvent::Kind::Upset, addressed_addr7_, static_cast<uint8_t>(upset), false};
  emit(ev, false);
  addressed_addr7_ = 0;
  return upset;
}

void Board::sync() {
  if (!sda_report_started_) report_sda(now_);
  icm_->set_time(now_);
  // Through the bypass the host's own bus events bring the magnetometer up to
  // date; otherwise only the auxiliary master's cycles do (at their times).
  if (icm_->bypass_enabled()) mag_->set_time(now_);
  bmp_->set_time(now_);
}

Board::Slot *Board::find(uint8_t addr7) {
  for (Slot &s : slots_) {
    if (s.addr7 == addr7) return &s;
  }
  return nullptr;
}

bool Board::answers(const Slot *slot) const {
  if (slot == nullptr || slot->absent || now_ >= slot->gone_at) return false;
  return slot->target != mag_.get() || icm_->bypass_enabled();
}

void Board::emit(BusEvent &ev, bool overridable) {
  if (overridable && override_) override_(ev);
  if (trace_) trace_(ev);
}

bool Board::start(uint8_t addr7, bool read) {
  sync();
  addr7 &= 0x7Fu;
  if (bus_busy()) return false;  // nothing reaches the targets
  Slot *slot = find(addr7);
  if (addressed_ != nullptr && addressed_ != slot && answers(addressed_)) addressed_->target->on_stop();
  addressed_ = nullptr;
  nacked_read_ = false;
  bool ack = false;
  if (answers(slot)) {
    ack = slot->target->on_start(read);
    if (ack) addressed_ = slot;
  }
  addressed_addr7_ = addr7;
  BusEvent ev{now_, BusEvent::Kind::Start, addr7, static_cast<uint8_t>(read), ack};
  emit(ev, true);
  return ev.ack;
}

bool Board::write(uint8_t byte) {
  sync();
  bool ack = false;
  if (answers(addressed_)) {
    // A data-byte NACK fault: the chip refuses this byte (it takes nothing),
    // once, at the first byte written to it from the fault's time.
    const bool icm = addressed_->target == icm_.get(), bmp = addressed_->target == bmp_.get();
    if (icm && !icm_nack_done_ && now_ >= faults_.icm_nack_data_at) {
      icm_nack_done_ = true;
    } else if (bmp && !bmp_nack_done_ && now_ >= faults_.bmp_nack_data_at) {
      bmp_nack_done_ = true;
    } else {
      ack = addressed_->target->on_write(byte);
    }
  }
  BusEvent ev{now_, BusEvent::Kind::Write, addressed_addr7_, byte, ack};
  emit(ev, true);
  return ev.ack;
}

uint8_t Board::read(bool ack) {
  sync();
  uint8_t byte = 0xFF;  // nobody drives SDA: the pull-up reads as ones
  // A slave transmitter whose byte the master did not acknowledge has left
  // the bus until the next START or STOP (NXP UM10204, the I2C-bus manual,
  // 3.1.6): a byte clocked after that reads the pull-up.
  if (answers(addressed_) && !nacked_read_) byte = addressed_->target->on_read(ack);
  nacked_read_ = nacked_read_ || !ack;
  BusEvent ev{now_, BusEvent::Kind::Read, addressed_addr7_, byte, ack};
  emit(ev, true);
  return ev.byte;
}

void Board::stop() {
  sync();
  if (answers(addressed_)) addressed_->target->on_stop();
  addressed_ = nullptr;
  BusEvent ev{now_, BusEvent::Kind::Stop, addressed_addr7_, 0, false};
  emit(ev, false);
  addressed_addr7_ = 0;
}

void Board::set_trace(std::function<void(const BusEvent &)> fn) { trace_ = std::move(fn); }

void Board::set_answer_override(std::function<void(BusEvent &)> fn) { override_ = std::move(fn); }

}  // namespace sim
