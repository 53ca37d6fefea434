// korvel-monitor-bench: reports per second through the console reader alone
// and through the monitor's report keeping, fed in 4 KiB reads as the monitor
// reads a source.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "console_report.h"
#include "report_log.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Count : console::Listener {
  uint64_t reports = 0;
  void detection(console::Sensor, bool) override {}
  void report(const console::Report &) override { ++reports; }
};

constexpr size_t kRead = 4096;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel-monitor-bench CONSOLE_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string sample = s.str();
  const size_t per_sample = console::parse(sample).reports.size();
  if (per_sample == 0) {
    std::fprintf(stderr, "korvel-monitor-bench: no report in %s\n", argv[1]);
    return 2;
  }
  // About 100,000 reports: the sample's reports over and over.
  std::string stream;
  const size_t copies = 100000 / per_sample;
  stream.reserve(sample.size() * copies);
  for (size_t i = 0; i < copies; ++i) stream += sample;

  constexpr int kRepeats = 3;
  double reader_best = 1e300, log_best = 1e300;
  uint64_t reports = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    Count count;
    console::Reader reader(count);
    auto t0 = Clock::now();
    for (size_t at = 0; at < stream.size(); at += kRead) reader.feed(std::string_view(stream).substr(at, kRead));
    reader_best = std::min(reader_best, std::chrono::duration<double>(Clock::now() - t0).count());
    reports = count.reports;

    monitor::ReportLog log(10, 65536);
    t0 = Clock::now();
    double t = 0;
    for (size_t at = 0; at < stream.size(); at += kRead, t += 0.001)
      log.feed(std::string_view(stream).substr(at, kRead), t);
    log_best = std::min(log_best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("console reader: %llu reports (%.1f MB) in %.3f s: %.0f reports per second (goal: 100000)\n",
              static_cast<unsigned long long>(reports), static_cast<double>(stream.size()) / 1e6, reader_best,
              static_cast<double>(reports) / reader_best);
  std::printf("monitor's report keeping (reader, receive times, window): %.0f reports per second\n",
              static_cast<double>(reports) / log_best);
  return 0;
}
