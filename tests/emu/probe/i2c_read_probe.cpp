// A test image for the emulated board: reads sensor registers over I2C1 the
// way libopencm3's STM32F1 driver does (its i2c_transfer7 with a write and a
// read), prints what it read on USART2, then stops with interrupts off
// (probe_console.h).
//
// The sequence, as that driver documents and makes it: the register address
// is sent with BTF awaited and no STOP; the read's repeated START is set by a
// read-modify-write of CR1 and ACK by a second one right after it, while the
// START is still pending; ACK is cleared before the last byte's RxNE, and the
// STOP is set after it. No waits have time-outs, as in that driver.
#include <cstddef>
#include <cstdint>

#include "probe_console.h"

extern "C" {
extern std::uint32_t SystemCoreClock;
std::uint32_t SystemCoreClock = stm32::HSI_HZ;
}

namespace {

using namespace stm32;

constexpr std::uint8_t kIcmAddress = 0x68, kIcmWhoAmI = 0x00;
constexpr std::uint8_t kBmpAddress = 0x77, kBmpId = 0xD0, kBmpCalibration = 0x88;
constexpr std::uint32_t kPclk1Mhz = 8;  // the reset clock
constexpr std::uint32_t kStartWaitMs = 120;  // beyond the motion sensor's longest start-up from power-on

I2C_Regs &i2c1() { return regs::at<I2C_Regs>(I2C1_BASE); }

void put_hex(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  probe_console::put(kDigits[byte >> 4]);
  probe_console::put(kDigits[byte & 0xFu]);
}

void put_text(const char *text) {
  while (*text != '\0') probe_console::put(*text++);
}

// At least ms milliseconds at the reset clock: each pass of the loop takes
// two instructions or more, a quarter of a microsecond or more at 8 MHz.
void wait_ms(std::uint32_t ms) {
  for (std::uint32_t n = ms * kPclk1Mhz * 1000u / 2u; n != 0u; --n) {
    __asm volatile("");
  }
}

// I2C1 on PB8/PB9 at 100 kHz, with the driver's own standard-mode figures
// (CCR = 5 x FREQ, TRISE = FREQ + 1).
void start_bus() {
  regs::rcc().APB2ENR |= RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPBEN;
  regs::rcc().APB1ENR |= RCC_APB1ENR_I2C1EN;
  regs::afio().MAPR |= AFIO_MAPR_I2C1_REMAP;
  constexpr std::uint32_t kAfOpenDrain = gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ);
  regs::modify(regs::gpiob().CRH, 0xFFu, kAfOpenDrain | (kAfOpenDrain << 4));
  i2c1().CR1 &= ~I2C_CR1_PE;
  i2c1().CR2 = (i2c1().CR2 & ~I2C_CR2_FREQ_Msk) | kPclk1Mhz;
  i2c1().CCR = kPclk1Mhz * 5u;
  i2c1().TRISE = kPclk1Mhz + 1u;
  i2c1().CR1 |= I2C_CR1_PE;
}

void await_master() {
  while (!((i2c1().SR1 & I2C_SR1_SB) != 0u && (i2c1().SR2 & I2C_SR2_MSL) != 0u &&
           (i2c1().SR2 & I2C_SR2_BUSY) != 0u)) {
  }
}

void read_registers(std::uint8_t addr7, std::uint8_t reg, std::uint8_t *out, std::size_t n) {
  // The write: the register address, BTF awaited, no STOP.
  while ((i2c1().SR2 & I2C_SR2_BUSY) != 0u) {
  }
  i2c1().CR1 |= I2C_CR1_START;
  await_master();
  i2c1().DR = static_cast<std::uint32_t>(addr7 << 1);
  while ((i2c1().SR1 & I2C_SR1_ADDR) == 0u) {
  }
  (void)i2c1().SR2;
  i2c1().DR = reg;
  while ((i2c1().SR1 & I2C_SR1_BTF) == 0u) {
  }
  // The read: START, then ACK in a second CR1 write with the START pending.
  i2c1().CR1 |= I2C_CR1_START;
  i2c1().CR1 |= I2C_CR1_ACK;
  await_master();
  i2c1().DR = static_cast<std::uint32_t>(addr7 << 1) | 1u;
  while ((i2c1().SR1 & I2C_SR1_ADDR) == 0u) {
  }
  (void)i2c1().SR2;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 == n) i2c1().CR1 &= ~I2C_CR1_ACK;
    while ((i2c1().SR1 & I2C_SR1_RXNE) == 0u) {
    }
    out[i] = static_cast<std::uint8_t>(i2c1().DR);
  }
  i2c1().CR1 |= I2C_CR1_STOP;
}

void report(const char *what, std::uint8_t addr7, std::uint8_t reg, std::size_t n) {
  std::uint8_t bytes[2] = {};
  read_registers(addr7, reg, bytes, n);
  put_text(what);
  for (std::size_t i = 0; i < n; ++i) {
    probe_console::put(' ');
    put_hex(bytes[i]);
  }
  put_text("\r\n");
}

}  // namespace

int main() {
  probe_console::start();
  start_bus();
  wait_ms(kStartWaitMs);
  report("ICM-20948 WHO_AM_I", kIcmAddress, kIcmWhoAmI, 1);
  report("BMP280 id", kBmpAddress, kBmpId, 1);
  report("BMP280 dig_T1", kBmpAddress, kBmpCalibration, 2);
  while ((i2c1().SR2 & I2C_SR2_BUSY) != 0u) {
  }
  probe_console::finish();
}
