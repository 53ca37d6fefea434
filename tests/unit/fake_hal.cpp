#include "fake_hal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

// The bus handle the driver uses; the board module that owns it is not
// linked into the unit tests.
extern "C" {
I2C_HandleTypeDef hi2c1;
}

namespace fake {

Txn Read(uint8_t dev, uint8_t reg, uint8_t answer, HAL_StatusTypeDef status) {
  return {Op::Read, dev, reg, answer, status};
}
Txn Write(uint8_t dev, uint8_t reg, uint8_t value, HAL_StatusTypeDef status) {
  return {Op::Write, dev, reg, value, status};
}
Txn Delay(uint32_t ms) { return {Op::Delay, 0, 0, ms, HAL_OK}; }

std::string Describe(const Txn &t) {
  char buf[96];
  switch (t.op) {
    case Op::Read:
      std::snprintf(buf, sizeof buf, "read  0x%02X[0x%02X] -> 0x%02X%s", t.dev, t.reg, static_cast<unsigned>(t.value),
                    t.status == HAL_OK ? "" : " (failed)");
      break;
    case Op::Write:
      std::snprintf(buf, sizeof buf, "write 0x%02X[0x%02X] <- 0x%02X%s", t.dev, t.reg, static_cast<unsigned>(t.value),
                    t.status == HAL_OK ? "" : " (failed)");
      break;
    case Op::Delay: std::snprintf(buf, sizeof buf, "delay %u ms", static_cast<unsigned>(t.value)); break;
  }
  return buf;
}

Hal &hal() {
  static Hal instance;
  return instance;
}

void Reset() { hal() = Hal{}; }

void Script(std::vector<Txn> expected) {
  Reset();
  hal().script = std::move(expected);
}

namespace {

// The scripted entry for the next call, when it is of the kind asked for.
const Txn *NextScripted(Op op) {
  Hal &h = hal();
  const size_t n = h.log.size();
  if (n < h.script.size() && h.script[n].op == op) {
    return &h.script[n];
  }
  return nullptr;
}

void CheckCall(bool ok, const char *what) {
  if (!ok) {
    hal().call_errors.push_back(std::string(what) + " at step " + std::to_string(hal().log.size()));
  }
}

}  // namespace
}  // namespace fake

extern "C" {

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  using namespace fake;
  CheckCall(hi2c == &hi2c1, "Mem_Read: not hi2c1");
  CheckCall(MemAddSize == I2C_MEMADD_SIZE_8BIT, "Mem_Read: register address not 8-bit");
  CheckCall(Size == 1, "Mem_Read: length not 1");
  CheckCall(Timeout == 1000, "Mem_Read: time-out not 1000 ms");
  CheckCall(DevAddress <= 0xFF && MemAddress <= 0xFF, "Mem_Read: address beyond one byte");

  const auto dev = static_cast<uint8_t>(DevAddress);
  const auto reg = static_cast<uint8_t>(MemAddress);
  uint8_t answer = 0;
  HAL_StatusTypeDef status = HAL_OK;
  Hal &h = hal();
  if (!h.script.empty()) {
    if (const Txn *t = NextScripted(Op::Read)) {
      answer = static_cast<uint8_t>(t->value);
      status = t->status;
    }
  } else if (h.responder) {
    const std::optional<uint8_t> r = h.responder(dev, reg);
    if (r) {
      answer = *r;
    } else {
      status = HAL_ERROR;
    }
  } else {
    status = HAL_ERROR;
  }
  // Like the real transfer: the byte is stored only when it was received.
  if (status == HAL_OK) {
    *pData = answer;
  }
  h.log.push_back({Op::Read, dev, reg, status == HAL_OK ? answer : 0u, status});
  return status;
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint8_t *pData, uint16_t Size,
                                          uint32_t Timeout) {
  using namespace fake;
  CheckCall(hi2c == &hi2c1, "Master_Transmit: not hi2c1");
  CheckCall(Size == 2, "Master_Transmit: length not 2");
  CheckCall(Timeout == 100, "Master_Transmit: time-out not 100 ms");
  CheckCall(DevAddress <= 0xFF, "Master_Transmit: address beyond one byte");

  const auto dev = static_cast<uint8_t>(DevAddress);
  HAL_StatusTypeDef status = HAL_OK;
  Hal &h = hal();
  if (!h.script.empty()) {
    if (const Txn *t = NextScripted(Op::Write)) {
      status = t->status;
    }
  } else if (h.on_write) {
    h.on_write(dev, pData[0], pData[1]);
  }
  h.log.push_back({Op::Write, dev, pData[0], pData[1], status});
  return status;
}

void HAL_Delay(uint32_t Delay) {
  fake::hal().log.push_back(fake::Delay(Delay));
  fake::hal().tick += Delay + 1u;
}

uint32_t HAL_GetTick(void) { return fake::hal().tick; }

}  // extern "C"

void ExpectTransactions(const std::vector<fake::Txn> &expected, const std::vector<fake::Txn> &actual) {
  const size_t common = std::min(expected.size(), actual.size());
  int mismatches = 0;
  for (size_t i = 0; i < common && mismatches < 10; i++) {
    const fake::Txn &e = expected[i];
    const fake::Txn &a = actual[i];
    const bool same = e.op == a.op && e.dev == a.dev && e.reg == a.reg &&
                      (e.op == fake::Op::Read ? (e.status != HAL_OK || e.value == a.value) : e.value == a.value);
    if (!same) {
      ADD_FAILURE() << "step " << i << ": expected " << fake::Describe(e) << ", got " << fake::Describe(a);
      mismatches++;
    }
  }
  for (size_t i = common; i < expected.size() && i < common + 5; i++) {
    ADD_FAILURE() << "step " << i << ": missing " << fake::Describe(expected[i]);
  }
  for (size_t i = common; i < actual.size() && i < common + 5; i++) {
    ADD_FAILURE() << "step " << i << ": extra " << fake::Describe(actual[i]);
  }
  EXPECT_EQ(expected.size(), actual.size()) << "number of transactions";
  for (const std::string &err : fake::hal().call_errors) {
    ADD_FAILURE() << err;
  }
}

void ExpectScriptDone() {
  fake::hal().script_checked = true;
  ExpectTransactions(fake::hal().script, fake::hal().log);
}

void ExpectScriptDoneIfPending() {
  if (!fake::hal().script.empty() && !fake::hal().script_checked) {
    SCOPED_TRACE("the scripted transactions, checked at the end of the test");
    ExpectScriptDone();
  }
}
