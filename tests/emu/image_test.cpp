// Loading images: what is not a little-endian 32-bit ARM executable for this
// memory map is refused with the reason; an image without usable section
// headers runs without the stack checks instead of reporting garbage. The bad
// images are the real one with a few bytes changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "elf_image.h"
#include "emu_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_image() {
  std::ifstream in(emu_test::image_path(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t get32(const Bytes &b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, &b.at(at + 3) - 3, 4);
  return v;
}
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b.at(at + 3) - 3, &v, 4); }
void put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(&b.at(at + 1) - 1, &v, 2); }

// ELF32 header fields and program header entries (32 bytes each).
constexpr size_t kEiClass = 4, kEiData = 5, kEType = 16, kEMachine = 18, kEEntry = 24, kEPhoff = 28, kEShoff = 32,
                 kEShstrndx = 50;
constexpr size_t kPhOffset = 4, kPhPaddr = 12;

// File offset of the program header whose segment is stored at address.
size_t segment_at(const Bytes &b, uint32_t address) {
  const uint32_t phoff = get32(b, kEPhoff);
  for (size_t i = 0; i < 16; ++i) {
    const size_t ph = phoff + i * 32;
    if (get32(b, ph) == 1 /* PT_LOAD */ && get32(b, ph + kPhPaddr) == address) return ph;
  }
  ADD_FAILURE() << "no segment at " << address;
  return phoff;
}

std::string write_image(const Bytes &b, const std::string &name) {
  const std::string path = testing::TempDir() + "korvel-image-test-" + std::to_string(getpid()) + "-" + name + ".elf";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

TEST(ImageLoading, WhatCannotRunIsRefusedWithItsReason) {
  REQUIRE_IMAGE();
  const Bytes good = read_image();
  struct Case {
    const char *name;
    std::function<void(Bytes &)> change;
    const char *reason;
  };
  const Case cases[] = {
      {"erased-vectors", [](Bytes &b) { put32(b, get32(b, segment_at(b, 0x0800'0000u) + kPhOffset), 0xFFFF'FFFCu); },
       "initial SP 0xfffffffc outside SRAM"},
      {"sp-past-sram", [](Bytes &b) { put32(b, get32(b, segment_at(b, 0x0800'0000u) + kPhOffset), 0x3000'0000u); },
       "initial SP 0x30000000 outside SRAM"},
      {"big-endian", [](Bytes &b) { b[kEiData] = 2; }, "not a little-endian ELF file"},
      {"64-bit", [](Bytes &b) { b[kEiClass] = 2; }, "not a 32-bit ELF file"},
      {"not-arm", [](Bytes &b) { put16(b, kEMachine, 62); }, "not an ARM executable"},
      {"relocatable", [](Bytes &b) { put16(b, kEType, 1); }, "not an executable"},
      {"entry-in-sram", [](Bytes &b) { put32(b, kEEntry, 0x2000'0001u); }, "entry point 0x20000001 outside flash"},
      {"segment-off-map", [](Bytes &b) { put32(b, segment_at(b, 0x0800'0000u) + kPhPaddr, 0x0900'0000u); },
       "a segment lies outside flash and SRAM"},
      {"truncated", [](Bytes &b) { b.resize(get32(b, segment_at(b, 0x0800'0000u) + kPhOffset) + 16); },
       "segment outside the file"},
      {"not-elf", [](Bytes &b) { b[1] = 'X'; }, "not an ELF file"},
  };
  for (const Case &c : cases) {
    Bytes bad = good;
    c.change(bad);
    const std::string path = write_image(bad, c.name);
    try {
      emu::ElfImage image(path);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const emu::ImageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    }
    // The machine refuses it the same way, and leaves nothing behind (the
    // sanitizer build checks for leaks).
    emu::MachineConfig cfg = emu_test::config("still", 1);
    cfg.elf_path = path;
    EXPECT_THROW(emu::Machine m(cfg), emu::ImageError) << c.name;
    std::remove(path.c_str());
  }
}

// Without readable section headers (or their names) the statics' end is
// unknown: the run goes on, without a made-up high-water mark or a false
// stack overflow, and the image says what is missing.
TEST(ImageLoading, MissingSectionsTurnTheStackChecksOff) {
  REQUIRE_IMAGE();
  const Bytes good = read_image();
  const std::pair<const char *, std::function<void(Bytes &)>> cases[] = {
      {"bad-shstrndx", [](Bytes &b) { put16(b, kEShstrndx, 0x7FFF); }},
      {"bad-shoff", [](Bytes &b) { put32(b, kEShoff, 0x7FFF'FFF0u); }},
  };
  for (const auto &[name, change] : cases) {
    Bytes bad = good;
    change(bad);
    const std::string path = write_image(bad, name);
    const emu::ElfImage image(path);
    EXPECT_FALSE(image.statics_known()) << name;
    ASSERT_FALSE(image.warnings().empty()) << name;
    EXPECT_NE(image.warnings().front().find("stack high-water and stack overflow into the statics not checked"),
              std::string::npos)
        << image.warnings().front();
    emu::MachineConfig cfg = emu_test::config("still", 2);
    cfg.elf_path = path;
    emu::Machine m(cfg);
    const emu::StopInfo stop = m.run();
    EXPECT_TRUE(run::limit_reached(stop.kind)) << name << ": " << stop.message;
    EXPECT_FALSE(m.stack_measured());
    EXPECT_EQ(m.stack_high_water(), 0u);
    std::remove(path.c_str());
  }
  // The real image has what the checks need.
  const emu::ElfImage image(emu_test::image_path());
  EXPECT_TRUE(image.statics_known());
  EXPECT_TRUE(image.warnings().empty()) << image.warnings().front();
  EXPECT_EQ(image.initial_sp(), 0x2000'5000u);
}

}  // namespace
