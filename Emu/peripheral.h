// What every register-level model of the emulated chip offers the bus: access
// to its registers at an offset in its block, the time of its next own event,
// catching up to a given time, and its interrupt request lines, numbered from
// 0 within the model (the chip's table, memory_map.h, wires them to the NVIC).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board.h"
#include "hex.h"
#include "stm32f103xb.h"

namespace emu {

using sim::Nanos;
inline constexpr Nanos kNever = UINT64_MAX;

// A bus access the firmware made that no model accepts, or accepts only in
// another form; the machine stops on it.
struct AccessError {
  enum class Kind : uint8_t { None, Unclaimed, Faulting } kind = Kind::None;
  std::string what;  // e.g. "RCC+0x30: no register"
};

// The interrupt controller's side of the request lines the models drive:
// the level of each line, and whether the controller would take it at all.
class IrqLines {
 public:
  virtual void drive_line(unsigned irq, bool high) = 0;
  virtual bool line_enabled(unsigned irq) const = 0;

 protected:
  ~IrqLines() = default;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual std::string_view name() const = 0;
  // One access of size 1, 2 or 4 at offset in the block; value in/out. On a
  // bad access returns false and fills err.
  virtual bool access(bool write, uint32_t offset, unsigned size, uint32_t &value, Nanos now, AccessError &err);
  // Time of the next change of state that happens on its own (kNever if none).
  virtual Nanos next_event() const { return kNever; }
  // Brings the model's state to time now (events up to now take place).
  virtual void advance(Nanos now) { (void)now; }
  // Back to the reset state (RCC peripheral reset, or power-on).
  virtual void reset() = 0;
  // Time of the next own event that may raise an interrupt line the
  // controller would take (kNever if none).
  virtual Nanos next_irq_event() const { return kNever; }
  // Where the model's request lines go: line i to the controller's input
  // inputs[i] (the chip's wiring, memory_map.h).
  static constexpr unsigned kMaxLines = 2;
  void connect_irq_lines(IrqLines *lines, const std::array<unsigned, kMaxLines> &inputs) {
    irq_lines_ = lines;
    irq_inputs_ = inputs;
  }
  // A debugger's read of the 32-bit register word at offset (word aligned):
  // the value a core read at now would give, without any of its side effects
  // (no flag cleared, no transfer started, no time passing). Each model says
  // how it keeps to that. false: nothing readable there.
  virtual bool peek(uint32_t offset, uint32_t &value, Nanos now) const = 0;

  // Counts changes of state made by reads and events, so that an idle poll
  // loop can be told from one that makes progress.
  uint64_t changes() const { return changes_; }

 protected:
  // Whole-register access for models of 32-bit (or 16-bit) registers at word
  // spacing. Return false for an offset with no register.
  virtual bool read_reg(uint32_t offset, uint32_t &value, Nanos now) = 0;
  virtual bool write_reg(uint32_t offset, uint32_t value, Nanos now) = 0;
  // 16: registers are 16 bits wide and half-word accesses are allowed.
  virtual unsigned register_width() const { return 32; }
  void touch() { ++changes_; }
  // Sets the level of the model's request line `line`; a model calls it
  // whenever its state may have changed what the line shows.
  void drive_irq(unsigned line, bool high) const {
    if (irq_lines_ != nullptr) irq_lines_->drive_line(irq_inputs_[line], high);
  }
  bool irq_line_enabled(unsigned line) const {
    return irq_lines_ != nullptr && irq_lines_->line_enabled(irq_inputs_[line]);
  }
  // Called after every register access: the model drives its lines from its new state.
  virtual void update_lines() {}

 private:
  uint64_t changes_ = 0;
  IrqLines *irq_lines_ = nullptr;
  std::array<unsigned, kMaxLines> irq_inputs_{};
};

using sim::hex;  // "0x" and eight upper-case digits

}  // namespace emu
