// The board's sensor bus as the chip reaches it: the bus lines are wired to
// PB8 (SCL) and PB9 (SDA), and I2C1 drives them only while the board is
// really set up for it: GPIOB, AFIO and I2C1 clocked, MAPR.I2C1_REMAP set
// (I2C1 on PB8/PB9) and both pins alternate-function open-drain. Otherwise a
// START goes out on pins that are not the bus and sees no acknowledge.
//
// The lines are a wired AND: GPIOB's IDR reads what the port drives joined
// with what the board holds low (a fault, a stuck target), in every pin mode;
// I2C1 sees the same levels on its pins. An I2C pin in alternate-function
// mode whose peripheral is not clocked is driven low (an F1 property), so the
// order of the set-up shows on the lines. Clocks and a STOP the firmware makes
// by driving the pins as outputs (bus recovery) reach the board's targets.
#pragma once

#include "afio.h"
#include "gpio.h"
#include "i2c1.h"
#include "rcc.h"

namespace emu {

class SensorBus final : public I2cWire {
 public:
  SensorBus(sim::Board &board, const Rcc &rcc, const Afio &afio, GpioPort &gpiob);

  // I2C1 reaches the sensors now.
  bool wired() const;
  // The bus lines' levels now (true: high).
  bool scl_high(Nanos now);
  bool sda_high(Nanos now);

  bool busy(Nanos now) override;
  Nanos next_line_change(Nanos after) const override;
  bool start(Nanos now, uint8_t addr7, bool read) override;
  bool write(Nanos now, uint8_t byte) override;
  uint8_t read(Nanos now, bool ack) override;
  void stop(Nanos now) override;
  sim::BusUpset upset(Nanos now) override;

  // Called when the firmware forms a STOP on the lines by driving the pins.
  std::function<void()> on_line_stop;
  // Called with the lines' levels (true: high) whenever driving the pins changed them.
  std::function<void(bool scl_high, bool sda_high)> on_lines;

 private:
  void sync(Nanos now);
  bool i2c_pin(unsigned pin) const;           // pin carries I2C1 with the present remap
  uint32_t lines(uint32_t drive, Nanos now);  // GPIOB's pins with the bus joined in
  void driven(uint32_t before, uint32_t after, Nanos now);

  sim::Board &board_;
  const Rcc &rcc_;
  const Afio &afio_;
  GpioPort &gpiob_;
};

}  // namespace emu
