// The CPU engine's store path, made fast on the engine version it was
// written for.
//
// Unicorn 2.0.1 puts every RAM page into its TLB marked "not dirty", so that
// every guest store to SRAM leaves the generated code for the engine's check
// for translated code on the page (a page lookup, a tree, an allocation and
// a free), whether or not the page ever held code. QEMU, which the engine is
// built from, clears the mark once a page holds no translated code; the
// engine never does. StorePath clears it after each TLB fill of an SRAM page,
// with the engine's own function for it, so that a store to SRAM stays in the
// generated code. The first time code is translated from SRAM, the TLB is
// flushed and the marks are left alone from then on: stores to code in SRAM
// are caught and the stale translations dropped, as without the fix.
//
// The engine calls its internal functions through its procedure linkage
// table, so the definitions in store_path.cpp stand in for the engine's own
// for the whole process and forward to them. They act only for an engine of
// the version checked at start (uc_version) that has every function they
// need, and only on the thread of a machine whose engine runs (Running);
// otherwise they only forward. KORVEL_EMU_STORE_FIX=off in the environment
// turns the fix off, for comparison.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

class StorePath {
 public:
  // ram_base, ram_size: the RAM whose TLB fills are marked written (SRAM).
  // wanted: false leaves the engine's own store path as it is.
  StorePath(uint32_t ram_base, uint32_t ram_size, bool wanted);

  // The fix acts on this engine (now, or until code was translated from RAM).
  bool enabled() const { return enabled_; }
  // Acting now: enabled, and no code translated from RAM yet.
  bool acting() const { return acting_; }
  // One line: what the fix does in this run, and why not if it does not.
  std::string describe() const;

  uint64_t fills_marked() const { return fills_marked_; }
  // Guest stores the engine sent through its check for translated code.
  uint64_t checked_stores() const { return checked_stores_; }
  // The first address code was translated from in RAM (0: none).
  uint32_t code_in_ram_at() const { return code_in_ram_at_; }

  // While one lives, the engine's calls on this thread go to this store path.
  class Running {
   public:
    explicit Running(StorePath &path);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

   private:
    StorePath *previous_;
  };

  // Why the fix cannot act on the engine this process runs (empty: it can).
  static const std::string &engine_unsupported();
  // The environment variable that turns the fix off ("off" or "0").
  static constexpr const char *kEnvironment = "KORVEL_EMU_STORE_FIX";

  // Called by the stand-ins for the engine's functions.
  void filled(void *cpu, uint32_t vaddr, int prot);
  void translated(void *cpu, uint32_t pc);
  void checked_store() { ++checked_stores_; }

 private:
  uint32_t ram_base_, ram_size_;
  bool enabled_ = false, acting_ = false;
  std::string off_reason_;
  uint64_t fills_marked_ = 0, checked_stores_ = 0;
  uint32_t code_in_ram_at_ = 0;
};

}  // namespace emu
