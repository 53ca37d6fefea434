// The simulated sensor board: one I2C bus with the ICM-20948 (and the AK09916
// behind its auxiliary master) and the BMP280, a world that drives what the
// chips measure, and the faults injected into it (faults.h). Both the host
// platform and the board emulator run the firmware against one Board.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "faults.h"
#include "i2c_target.h"
#include "sim_time.h"

namespace sim {

// The board's crystal (the microcontroller's HSE): its frequency, and how long
// it takes to start (typical for an 8 MHz crystal on the STM32F103).
inline constexpr uint32_t kCrystalHz = 8'000'000u;
inline constexpr Nanos kCrystalStartup = 2 * kNsPerMs;

// One bus transaction as the trace shows it.
struct BusEvent {
  enum class Kind : uint8_t { Start, Write, Read, Stop, SdaHeld, Upset };
  Nanos time;
  Kind kind;
  uint8_t addr7;  // Start: address on the wire; others: the addressed target (0 if none)
  uint8_t byte;   // Write/Read: the byte; Start: the R/W bit; SdaHeld: 1 held low, 0 released;
                  // Upset: the BusUpset
  bool ack;       // Start/Write: acknowledged by a target; Read: master's ACK
};

// What another party does to a transfer on the bus (Faults::arlo_at, berr_at).
enum class BusUpset : uint8_t { None, ArbitrationLost, BusError };

// The faults that can begin while the firmware runs (Board::fault_now).
enum class LiveFault : uint8_t {
  IcmGone,  // the ICM-20948 (and its magnetometer) stops acknowledging
  BmpGone,  // the BMP280 stops acknowledging
  BusBusy,  // a line held low for a while
  Arlo,     // another master wins the arbitration in the next transfer
  Berr,     // a misplaced START or STOP upsets the next transfer
};

// What the world is at a given time.
struct Truth {
  double roll_deg, pitch_deg, yaw_deg;  // true orientation, in the report's conventions
  double pressure_pa, altitude_m, temperature_c;
};

struct BoardConfig {
  std::string scenario = "still";  // built-in name (still, tilt, turn, tumble, climb, warmup) or a file path
  uint64_t seed = 1;               // noise seed: same scenario + seed => same bytes
  Faults faults;
};

class World;
struct WorldMove;
class Icm20948;
class Ak09916;
class Bmp280;
class Noise;

// The board: the I2C bus with its two targets (ICM-20948 at 0x68, BMP280 at
// 0x77), the AK09916 behind the ICM-20948 (on the host bus at 0x0C only while
// the ICM-20948's bypass joins the two buses), the world and the faults.
class Board {
 public:
  // Throws std::runtime_error with a clear message (file, line, problem) for
  // a bad scenario file.
  explicit Board(const BoardConfig &cfg);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  Nanos now() const { return now_; }
  // Moves simulated time forward; the models catch up lazily at the next bus event.
  // Edges of the board's hold on SDA on the way are traced at their times.
  void advance(Nanos dt) { advance_to(now_ + dt); }
  // Moves simulated time to t; a time already passed leaves it where it is.
  void advance_to(Nanos t) {
    if (t <= now_) return;
    // The hold's edges lie in [busy_from, busy_end_]: only a step that
    // reaches them, or the first one, has anything to trace.
    if (!sda_report_started_ || (t >= faults_.busy_from && busy_end_ > now_)) follow_sda(t);
    now_ = t;
  }
  const Faults &faults() const { return faults_; }
  Truth truth() const { return truth_at(now_); }
  Truth truth_at(Nanos t) const;  // the world at t, whatever time the chips have reached

  // The bus, driven by the platform one condition/byte at a time. The caller
  // accounts the bus time (advance) before each call. All return values are
  // what the wire shows.
  bool bus_busy() const;      // a line held low now (fault): the master cannot start
  bool sda_held_low() const;  // SDA held low by the board (bus-busy window, stuck target)
  // The first time after `after` at which the board lets SDA go or takes it
  // on its own (the bus-busy window's edges); UINT64_MAX if none.
  Nanos next_sda_change(Nanos after) const;
  // An SCL clock pulse the master makes by driving the pin itself (bus
  // recovery): a target holding SDA in the middle of a byte counts it.
  void clock_scl();
  // A STOP the master forms on the lines by driving the pins itself: every
  // target's transaction ends.
  void line_stop();
  // The upset due at now, once: the fault's time has come and this is the
  // first bus event since. The addressed target's transaction ends (the other
  // master's STOP, or the misplaced condition), and the trace shows it.
  BusUpset take_upset() {
    if ((arlo_done_ || now_ < faults_.arlo_at) && (berr_done_ || now_ < faults_.berr_at)) return BusUpset::None;
    return take_due_upset();
  }
  bool start(uint8_t addr7, bool read);  // START/repeated START + address; true if acknowledged
                                         // (false on a busy bus)
  bool write(uint8_t byte);              // true if acknowledged
  uint8_t read(bool ack);                // a byte from the addressed target (0xFF if none)
  void stop();

  // A fault from now on, as if its --fault time were now (for BusBusy, the
  // line is held for `duration`). Returns an empty string, or why it cannot
  // begin (a bus-busy window while one is set already).
  std::string fault_now(LiveFault fault, Nanos duration = 0);
  // The world moves from now (World::move); throws std::invalid_argument for
  // targets outside the world's limits.
  void move_world(const WorldMove &move, Nanos over);

  // Observers and overrides.
  void set_trace(std::function<void(const BusEvent &)> fn);  // every bus event with its time
  // Called for every Start (ev.ack preset to the model's answer), Write
  // (ev.ack) and Read (ev.byte preset to the model's byte); the function may
  // change ev.ack / ev.byte.
  void set_answer_override(std::function<void(BusEvent &)> fn);

  // Inside the board, for tests and tools.
  const World &world() const { return *world_; }
  Icm20948 &icm() { return *icm_; }
  Ak09916 &mag() { return *mag_; }
  Bmp280 &bmp() { return *bmp_; }
  // Everything the firmware did that the chips would not honour or the models
  // do not cover: the chip models', the platform's (host HAL or emulator) and
  // the faults' notes, one channel that tools show and tests fail on.
  Diagnostics &diagnostics() { return *diag_; }
  const Diagnostics &diagnostics() const { return *diag_; }
  // The notes so far, one line each.
  const std::vector<std::string> &unmodelled() const;

 private:
  struct Slot {
    I2cTarget *target;
    uint8_t addr7;  // the target's address (fixed)
    bool absent;
    Nanos gone_at;
  };
  BusUpset take_due_upset();
  void sync();
  Slot *find(uint8_t addr7);
  bool answers(const Slot *slot) const;
  void emit(BusEvent &ev, bool overridable);
  bool sda_held_at(Nanos t) const;
  void follow_sda(Nanos to);  // traces the hold's edges in (now, to]
  void report_sda(Nanos t);   // traces the hold at t if it changed

  Faults faults_;
  Nanos busy_end_;  // where the bus-busy window ends (saturated)
  Nanos now_ = 0;
  std::unique_ptr<World> world_;
  std::unique_ptr<Noise> noise_;
  std::unique_ptr<Diagnostics> diag_;
  std::unique_ptr<Ak09916> mag_;
  std::unique_ptr<Icm20948> icm_;
  std::unique_ptr<Bmp280> bmp_;
  std::vector<Slot> slots_;
  Slot *addressed_ = nullptr;
  bool nacked_read_ = false;  // the master did not acknowledge a byte read since the last START
  unsigned stuck_clocks_left_ = 0;  // SCL clocks the stuck target still waits for
  bool arlo_done_ = false, berr_done_ = false;
  bool icm_nack_done_ = false, bmp_nack_done_ = false;  // the data-byte NACK faults, once each
  bool sda_reported_ = false, sda_report_started_ = false;  // the hold as last traced
  uint8_t addressed_addr7_ = 0;
  std::function<void(const BusEvent &)> trace_;
  std::function<void(BusEvent &)> override_;
};

}  // namespace sim
