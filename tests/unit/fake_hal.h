// Scripted fake of the HAL operations the sensor driver calls: the two I2C
// transfers and HAL_Delay. Every call is recorded as one transaction. A test
// either scripts the exact transactions it expects (the script also holds the
// answers and statuses the fake gives) or lets a register responder answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stm32f1xx_hal.h"

namespace fake {

enum class Op { Read, Write, Delay };

// One call. Read: dev, reg and the byte answered. Write: dev, reg (first
// byte) and value (second byte). Delay: value in ms.
struct Txn {
  Op op;
  uint8_t dev;
  uint8_t reg;
  uint32_t value;
  HAL_StatusTypeDef status = HAL_OK;
};

Txn Read(uint8_t dev, uint8_t reg, uint8_t answer, HAL_StatusTypeDef status = HAL_OK);
Txn Write(uint8_t dev, uint8_t reg, uint8_t value, HAL_StatusTypeDef status = HAL_OK);
Txn Delay(uint32_t ms);

std::string Describe(const Txn &t);

// Answers a read of (dev, reg); nullopt: nobody acknowledges (HAL_ERROR).
using Responder = std::function<std::optional<uint8_t>(uint8_t dev, uint8_t reg)>;
using WriteObserver = std::function<void(uint8_t dev, uint8_t reg, uint8_t value)>;

struct Hal {
  std::vector<Txn> log;
  std::vector<Txn> script;  // when not empty: the answers, in call order
  Responder responder;      // otherwise: answers reads (none: every read fails)
  WriteObserver on_write;
  std::vector<std::string> call_errors;  // arguments other than the driver's fixed ones
  bool script_checked = false;           // ExpectScriptDone ran since the last Script
  uint32_t tick = 0;                     // HAL_GetTick; HAL_Delay(n) moves it on n + 1, as the chip's HAL waits
};

Hal &hal();
// Back to an empty log, no script, a silent bus.
void Reset();
// Installs the expected transactions; reads are answered from it.
void Script(std::vector<Txn> expected);

}  // namespace fake

// Compares the recorded transactions with the expected ones entry by entry,
// then reports anything missing or extra.
void ExpectTransactions(const std::vector<fake::Txn> &expected, const std::vector<fake::Txn> &actual);
// The script installed with fake::Script against the log.
void ExpectScriptDone();
// The same, when a script was installed and not yet checked (the driver
// tests' fixture calls it at the end of every test).
void ExpectScriptDoneIfPending();
