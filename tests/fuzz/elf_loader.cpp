// Robustness sweep of the emulator's image loading: the input is the image
// file. Whatever it holds, the loader either refuses it (ImageError or
// another std::runtime_error naming the file) or the machine runs it for at
// most one millisecond of simulated time and stops in one of its ways. A
// crash, a sanitizer report, a leak or any other exception is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "elf_image.h"
#include "machine.h"

namespace {

// One file per fuzzing process, written again for every input.
const std::string &image_file() {
  static const std::string path = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/korvel-fuzz-elf-" + std::to_string(getpid()) +
           ".elf";
  }();
  return path;
}

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "elf loader finding: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = image_file();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) finding("cannot write " + path);
  if (std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) finding("cannot write " + path);

  emu::MachineConfig cfg;
  cfg.elf_path = path;
  cfg.limits.time = sim::kNsPerMs;  // a bounded run: the time limit counts every instruction
  cfg.keep_history = false;
  try {
    emu::Machine m(cfg);
    const emu::StopInfo stop = m.run();
    if (stop.message.empty()) finding("a stop without a message");
    if (m.stack_measured() && m.stack_high_water() > 20u * 1024u) finding("stack high-water beyond SRAM");
  } catch (const std::runtime_error &e) {
    if (std::string(e.what()).rfind(path + ": ", 0) != 0 && dynamic_cast<const emu::ImageError *>(&e) != nullptr)
      finding(std::string("an image refused without its name: ") + e.what());
  }
  std::remove(path.c_str());
  return 0;
}
