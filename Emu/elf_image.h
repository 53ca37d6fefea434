// The firmware image as the emulator loads it: the bytes of every loadable
// segment at its load address, the initial stack and reset vector, the extent
// of the statics in SRAM, and the symbol table for addresses and names.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The image cannot be run: not a little-endian 32-bit ARM executable for this
// memory map, or unreadable. The message names the file and the problem.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Segment {
  uint32_t load_address;       // where the bytes are stored (flash for .data's initial values)
  std::vector<uint8_t> bytes;  // file bytes; memory size beyond them is zero
  uint32_t mem_size;
};

struct Symbol {
  uint32_t address;  // Thumb bit cleared
  uint32_t size;
  std::string name;
  bool function;
};

class ElfImage {
 public:
  // Loads an ARM ELF executable; throws ImageError naming the file and the problem.
  explicit ElfImage(const std::string &path);

  const std::string &path() const { return path_; }
  const std::vector<Segment> &segments() const { return segments_; }
  // Symbols sorted by address.
  const std::vector<Symbol> &symbols() const { return symbols_; }

  // The symbol that contains address, or the closest one below it within 64 KiB.
  const Symbol *symbol_at(uint32_t address) const;
  // "name+0xoff" for an address, or "?" when no symbol is near.
  std::string describe(uint32_t address) const;
  // Address of a named symbol.
  std::optional<uint32_t> address_of(const std::string &name) const;

  // The first two words of the vector table: the initial stack pointer
  // (inside SRAM, or at its very end) and the reset vector.
  uint32_t initial_sp() const { return initial_sp_; }
  uint32_t reset_vector() const { return reset_vector_; }

  // Whether the section headers could be read with their names: without
  // them the statics' extent is unknown, and so are the stack's high-water
  // mark and the stack reaching the statics. warnings() says what is missing.
  bool statics_known() const { return statics_known_; }
  const std::vector<std::string> &warnings() const { return warnings_; }

  // End of the highest allocated section in SRAM (the statics' end; a section
  // named .stack is the stack's reserved room, not a static); SRAM's start
  // when not statics_known().
  uint32_t statics_end() const { return statics_end_; }
  // Start of the lowest allocated section in SRAM.
  uint32_t statics_start() const { return statics_start_; }

 private:
  std::string path_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  uint32_t statics_start_ = 0;
  uint32_t statics_end_ = 0;
  uint32_t initial_sp_ = 0, reset_vector_ = 0;
  bool statics_known_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace emu
