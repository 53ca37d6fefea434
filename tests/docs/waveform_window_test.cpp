// The waveform picture's command frames what the page says it shows: the
// firmware's first read of the ICM-20948's identity register, from just
// before its START to its STOP, and nothing of the transfer before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "doc_commands.h"
#include "markdown.h"

namespace {

namespace fs = std::filesystem;

struct Event {
  double t;
  std::string what;
};

TEST(DocsWaveform, PictureWindowFramesTheIdentityRead) {
  // The command as the page gives it, its line breaks undone.
  const std::string page = std::regex_replace(
      docs_test::read_page(fs::path(KORVEL_SOURCE_DIR) / "docs/waveforms-and-captures.md"), std::regex("\\s+"), " ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(`(korvel-emu [^`]*--vcd-from ([\d.]+) --vcd-seconds ([\d.]+))`)")))
      << "the page gives no --vcd-from/--vcd-seconds window";
  const double from = std::stod(m[2]), to = from + std::stod(m[3]);

  // The same run, with the bus trace in place of the waveforms.
  std::string command = std::regex_replace(m[1].str(), std::regex(R"(--vcd \S+ --vcd-from \S+ --vcd-seconds \S+)"),
                                           "--trace trace.txt");
  command = std::regex_replace(command, std::regex("^korvel-emu "), "korvel-emu build/arm/bin/Korvel.elf --quiet ");
  const fs::path dir = test_support::temp_path("-waveform");
  fs::create_directories(dir);
  const auto r = docs_test::run_commands(docs_test::parse_commands(command), dir, 60);
  ASSERT_EQ(r.status, 0) << command;

  std::vector<Event> events;
  std::istringstream trace(test_support::read_file((dir / "trace.txt").string()));
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    Event e;
    fields >> e.t;
    std::getline(fields, e.what);
    events.push_back(e);
  }
  // START 0x68 W, register 0x00, repeated START 0x68 R, 0xEA with NACK, STOP.
  const std::vector<std::string> identity_read = {" start 0x68 W ack", " write 0x68 0x00 ack", " start 0x68 R ack",
                                                  " read  0x68 0xEA nack", " stop"};
  size_t at = 0;
  for (; at + identity_read.size() <= events.size(); ++at) {
    bool same = true;
    for (size_t k = 0; k < identity_read.size() && same; ++k) same = events[at + k].what == identity_read[k];
    if (same) break;
  }
  ASSERT_LE(at + identity_read.size(), events.size()) << "no identity read in the trace";
  // The trace gives a START once its address byte has been acknowledged: the
  // START condition on the lines comes about one byte's time (the gap to the
  // register byte) before it.
  const double byte_time = events[at + 1].t - events[at].t;
  const double start = events[at].t - byte_time, stop = events[at + identity_read.size() - 1].t;
  EXPECT_LE(from, start) << "the window starts after the START at " << start << " s";
  EXPECT_GE(from, start - 20e-6) << "the window starts long before the START at " << start << " s";
  EXPECT_GE(to, stop) << "the window ends before the STOP at " << stop << " s";
  if (at > 0) {
    EXPECT_GT(from, events[at - 1].t) << "the window shows the transfer before";
  }
  if (at + identity_read.size() < events.size()) {
    EXPECT_LE(to, events[at + identity_read.size()].t + 20e-6) << "the window runs on into the next transfer";
  }
}

}  // namespace
