// The CPU engine on Unicorn's Cortex-M3 (Debian's libunicorn), with its
// store path made fast (store_path.h).
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "cpu_engine.h"
#include "store_path.h"

struct uc_struct;

namespace emu {

class UnicornEngine final : public CpuEngine {
 public:
  // ram_base, ram_size: the RAM the store path watches; fast_stores: the fix
  // wanted (store_path.h). Throws std::runtime_error.
  UnicornEngine(uint32_t ram_base, uint32_t ram_size, bool fast_stores);
  ~UnicornEngine() override;
  UnicornEngine(const UnicornEngine &) = delete;
  UnicornEngine &operator=(const UnicornEngine &) = delete;

  std::string map_host(uint32_t base, uint32_t size, unsigned access, void *host) override;
  std::string map_zeroed(uint32_t base, uint32_t size, unsigned access) override;
  std::string unmap(uint32_t base, uint32_t size) override;
  std::string map_mmio(uint32_t base, uint32_t size, MmioRead read, MmioWrite write, void *user) override;
  bool read_memory(uint32_t address, void *out, size_t n) const override;

  uint32_t reg(CpuReg r) const override;
  void set_reg(CpuReg r, uint32_t value) override;
  void read_regs(const CpuReg *regs, uint32_t *out, size_t n) const override;
  void write_regs(const CpuReg *regs, const uint32_t *values, size_t n) override;

  EngineRun run(uint32_t address, size_t count) override;
  void stop() override;
  void flush(uint64_t begin, uint64_t end) override;

  HookId add_block_hook(BlockHook fn, void *user) override;
  HookId add_interrupt_hook(InterruptHook fn, void *user) override;
  HookId add_bad_access_hook(BadAccessHook fn, void *user) override;
  HookId add_code_hook(uint32_t begin, uint32_t end, CodeHook fn, void *user) override;
  HookId add_watch_hook(bool reads, bool writes, uint32_t begin, uint32_t end, WatchHook fn, void *user) override;
  void remove_hook(HookId id) override;

  const StorePath &store_path() const { return store_path_; }

  // read_regs for a list fixed at compile time, translated into the
  // engine's numbers once (the idle probe's reads, taken often).
  template <CpuReg... R>
  void read_fixed(uint32_t *out) const {
    static const int ids[] = {native_reg(R)...};
    read_native(ids, out, sizeof...(R));
  }

  // The two hooks taken most often, for a caller that knows this engine:
  // Unicorn calls F on the object itself, with no call in between.
  template <class T, void (T::*F)(uint32_t, uint32_t)>
  HookId add_block_hook(T *object) {
    return add_raw(kRawBlock, reinterpret_cast<void *>(&block_trampoline<T, F>), object);
  }
  template <class T, uint64_t (T::*Read)(uint32_t, unsigned), void (T::*Write)(uint32_t, unsigned, uint32_t)>
  std::string map_mmio(uint32_t base, uint32_t size, T *object) {
    return map_mmio_raw(base, size, reinterpret_cast<void *>(&read_trampoline<T, Read>),
                        reinterpret_cast<void *>(&write_trampoline<T, Write>), object);
  }

  // A hook's function and user pointer, where the engine's callback finds them.
  struct Binding {
    void *fn;
    void *user;
  };
  struct MmioBinding {
    MmioRead read;
    MmioWrite write;
    void *user;
  };

 private:
  static int native_reg(CpuReg r);
  void read_native(const int *ids, uint32_t *out, size_t n) const;
  template <class T, void (T::*F)(uint32_t, uint32_t)>
  static void block_trampoline(uc_struct *, uint64_t address, uint32_t size, void *user) {
    (static_cast<T *>(user)->*F)(static_cast<uint32_t>(address), size);
  }
  template <class T, uint64_t (T::*Read)(uint32_t, unsigned)>
  static uint64_t read_trampoline(uc_struct *, uint64_t offset, unsigned size, void *user) {
    return (static_cast<T *>(user)->*Read)(static_cast<uint32_t>(offset), size);
  }
  template <class T, void (T::*Write)(uint32_t, unsigned, uint32_t)>
  static void write_trampoline(uc_struct *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    (static_cast<T *>(user)->*Write)(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  }
  static constexpr int kRawBlock = 0;
  HookId add_raw(int kind, void *callback, void *user);
  std::string map_mmio_raw(uint32_t base, uint32_t size, void *read, void *write, void *user);
  HookId add(int type, void *callback, void *fn, void *user, uint64_t begin, uint64_t end);

  uc_struct *uc_ = nullptr;
  StorePath store_path_;
  std::unordered_map<HookId, std::unique_ptr<Binding>> hooks_;
  std::vector<std::unique_ptr<MmioBinding>> mmio_;
};

}  // namespace emu
