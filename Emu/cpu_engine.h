// The CPU engine the machine runs the firmware on: a Cortex-M3 core with its
// memory mapped onto the machine's buffers and register models, started and
// stopped by the machine, and calling the machine back at each translated
// block, interrupt instruction, faulting access and, where asked, each
// instruction or watched access.
//
// The machine names no engine's own types or functions beyond this header
// and the one implementation it creates (unicorn_engine.h). Hooks are plain
// function pointers with a user pointer, so that the engine can call them
// without a virtual dispatch of its own on the paths it takes often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// The core registers the machine and a debugger reach.
enum class CpuReg : uint8_t {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Msp, Psp, Primask, Basepri, Faultmask, Control,
};
inline constexpr size_t kCpuRegCount = static_cast<size_t>(CpuReg::Control) + 1;

// What a mapping of memory allows.
enum MemoryAccess : unsigned { kMemRead = 1u, kMemWrite = 2u, kMemExec = 4u, kMemAll = 7u };

// A faulting or unmapped access, as the engine reports it.
enum class BadAccess : uint8_t {
  ReadUnmapped,
  WriteUnmapped,
  FetchUnmapped,
  ReadProtected,
  WriteProtected,
  FetchProtected,
  Other,
};

// Why a run of the engine ended.
enum class EngineStop : uint8_t {
  Asked,               // stop(), a count reached, or the end address
  Unaligned,           // an unaligned access the engine faults on
  InvalidInstruction,  // an undefined instruction or an invalid state
  Other,               // anything else; the message says what
};
struct EngineRun {
  EngineStop stop = EngineStop::Asked;
  std::string message;  // the engine's words for an error (empty when Asked)
};

class CpuEngine {
 public:
  using HookId = uint64_t;
  using BlockHook = void (*)(void *user, uint32_t address, uint32_t size);
  using CodeHook = void (*)(void *user, uint32_t address, uint32_t size);
  using InterruptHook = void (*)(void *user, uint32_t intno);
  // Returns whether the engine may go on (it never may here).
  using BadAccessHook = bool (*)(void *user, BadAccess kind, uint32_t address, int size);
  using WatchHook = void (*)(void *user, bool write, uint32_t address);
  using MmioRead = uint64_t (*)(void *user, uint32_t offset, unsigned size);
  using MmioWrite = void (*)(void *user, uint32_t offset, unsigned size, uint32_t value);

  virtual ~CpuEngine() = default;

  // Memory. Each returns an empty string, or what went wrong.
  // host: memory the machine owns, of size bytes, used in place.
  virtual std::string map_host(uint32_t base, uint32_t size, unsigned access, void *host) = 0;
  virtual std::string map_zeroed(uint32_t base, uint32_t size, unsigned access) = 0;
  virtual std::string unmap(uint32_t base, uint32_t size) = 0;
  virtual std::string map_mmio(uint32_t base, uint32_t size, MmioRead read, MmioWrite write, void *user) = 0;
  virtual bool read_memory(uint32_t address, void *out, size_t n) const = 0;

  // Registers.
  virtual uint32_t reg(CpuReg r) const = 0;
  virtual void set_reg(CpuReg r, uint32_t value) = 0;
  virtual void read_regs(const CpuReg *regs, uint32_t *out, size_t n) const = 0;
  virtual void write_regs(const CpuReg *regs, const uint32_t *values, size_t n) = 0;

  // Runs from address (a Thumb address, bit 0 set) until stop() is called,
  // an error, or count instructions (0: no count).
  virtual EngineRun run(uint32_t address, size_t count) = 0;
  // Ends the current run at the next block (from a hook or a signal handler).
  virtual void stop() = 0;
  // Drops the translations of [begin, end).
  virtual void flush(uint64_t begin, uint64_t end) = 0;

  // Hooks. add_* return 0 when the engine refuses.
  virtual HookId add_block_hook(BlockHook fn, void *user) = 0;
  virtual HookId add_interrupt_hook(InterruptHook fn, void *user) = 0;
  virtual HookId add_bad_access_hook(BadAccessHook fn, void *user) = 0;
  // Every instruction in [begin, end] (end < begin: everywhere).
  virtual HookId add_code_hook(uint32_t begin, uint32_t end, CodeHook fn, void *user) = 0;
  // Every data access to [begin, end] of the kinds asked.
  virtual HookId add_watch_hook(bool reads, bool writes, uint32_t begin, uint32_t end, WatchHook fn, void *user) = 0;
  virtual void remove_hook(HookId id) = 0;
};

}  // namespace emu
