#include "sensor_bus.h"

namespace emu {

using namespace stm32;

namespace {
constexpr uint32_t kScl = 1u << I2C1_REMAP_SCL_PIN;
constexpr uint32_t kSda = 1u << I2C1_REMAP_SDA_PIN;
}  // namespace

SensorBus::SensorBus(sim::Board &board, const Rcc &rcc, const Afio &afio, GpioPort &gpiob)
    : board_(board), rcc_(rcc), afio_(afio), gpiob_(gpiob) {
  gpiob_.af_drive = [this](unsigned pin) {
    // I2C1 releases its idle lines; unclocked, it drives its pins low.
    return !i2c_pin(pin) || (rcc_.apb1enr() & RCC_APB1ENR_I2C1EN) != 0u;
  };
  gpiob_.lines = [this](uint32_t drive, Nanos now) { return lines(drive, now); };
  gpiob_.on_drive = [this](uint32_t before, uint32_t after, Nanos now) { driven(before, after, now); };
}

bool SensorBus::i2c_pin(unsigned pin) const {
  if (afio_.i2c1_remapped()) return pin == I2C1_REMAP_SCL_PIN || pin == I2C1_REMAP_SDA_PIN;
  return pin == I2C1_SCL_PIN || pin == I2C1_SDA_PIN;
}

bool SensorBus::wired() const {
  return (rcc_.apb2enr() & (RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN)) == (RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN) &&
         (rcc_.apb1enr() & RCC_APB1ENR_I2C1EN) != 0u && afio_.i2c1_remapped() &&
         gpiob_.af_open_drain(I2C1_REMAP_SCL_PIN) && gpiob_.af_open_drain(I2C1_REMAP_SDA_PIN);
}

void SensorBus::sync(Nanos now) { board_.advance_to(now); }

uint32_t SensorBus::lines(uint32_t drive, Nanos now) {
  sync(now);
  if (board_.sda_held_low()) drive &= ~kSda;
  return drive;
}

bool SensorBus::scl_high(Nanos now) { return (lines(gpiob_.drive(), now) & kScl) != 0u; }
bool SensorBus::sda_high(Nanos now) { return (lines(gpiob_.drive(), now) & kSda) != 0u; }

void SensorBus::driven(uint32_t before, uint32_t after, Nanos now) {
  const uint32_t was = lines(before, now), is = lines(after, now);
  if (was != is && on_lines) on_lines((is & kScl) != 0u, (is & kSda) != 0u);
  if ((was & kScl) == 0u && (is & kScl) != 0u) board_.clock_scl();
  // SDA rising while SCL stays high: a STOP condition.
  if ((was & kScl) != 0u && (is & kScl) != 0u && (was & kSda) == 0u && (is & kSda) != 0u) {
    board_.line_stop();
    if (on_line_stop) on_line_stop();
  }
}

bool SensorBus::busy(Nanos now) {
  // I2C1 sees the bus only on PB8/PB9; nothing is wired to PB6/PB7.
  if (!afio_.i2c1_remapped()) return false;
  return !scl_high(now) || !sda_high(now);
}

Nanos SensorBus::next_line_change(Nanos after) const {
  return afio_.i2c1_remapped() ? board_.next_sda_change(after) : kNever;
}

bool SensorBus::start(Nanos now, uint8_t addr7, bool read) {
  if (!wired()) return false;
  sync(now);
  return board_.start(addr7, read);
}

bool SensorBus::write(Nanos now, uint8_t byte) {
  if (!wired()) return false;
  sync(now);
  return board_.write(byte);
}

uint8_t SensorBus::read(Nanos now, bool ack) {
  if (!wired()) return 0xFF;  // nobody drives SDA: the pull-up reads as ones
  sync(now);
  return board_.read(ack);
}

void SensorBus::stop(Nanos now) {
  if (!wired()) return;
  sync(now);
  board_.stop();
}

sim::BusUpset SensorBus::upset(Nanos now) {
  if (!wired()) return sim::BusUpset::None;
  sync(now);
  return board_.take_upset();
}

}  // namespace emu
