// korvel-test: board tests written as YAML files, run on the host build, the
// emulated board or a real board on a serial port.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exit_status.h"
#include "junit.h"
#include "machine.h"
#include "options.h"
#include "runner.h"
#include "test_file.h"

namespace {

using namespace ktest;

bool is_directory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool test_file_name(const std::string &name) {
  auto ends = [&](const char *s) {
    const std::string e = s;
    return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  return ends(".yaml") || ends(".yml");
}

// The test files under a folder, in name order, the folder's own first.
void collect(const std::string &dir, std::vector<std::string> &out, std::vector<std::string> &problems) {
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr) {
    problems.push_back(dir + ": cannot be read");
    return;
  }
  std::vector<std::string> files, dirs;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;
    if (is_directory(path))
      dirs.push_back(path);
    else if (test_file_name(name))
      files.push_back(path);
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  out.insert(out.end(), files.begin(), files.end());
  for (const std::string &sub : dirs) collect(sub, out, problems);
}

// FNV-1a: the same part on every machine and run.
uint64_t stable_hash(const std::string &s) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string boards_text(unsigned boards) {
  std::string out;
  for (const BoardKind k : {kHost, kEmulator, kSerial})
    if (boards & k) out += (out.empty() ? "" : ", ") + std::string(board_name(k));
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> status = parse_options(args, o)) return *status;

  // The files, then the shard's part of them.
  std::vector<std::string> files, problems;
  for (const std::string &p : o.paths) {
    if (is_directory(p)) {
      collect(p, files, problems);
    } else if (::access(p.c_str(), R_OK) == 0) {
      files.push_back(p);
    } else {
      problems.push_back(p + ": no such file or folder");
    }
  }
  if (o.shard_count > 1) {
    std::vector<std::string> mine;
    for (const std::string &f : files)
      if (stable_hash(f) % o.shard_count == o.shard_index - 1) mine.push_back(f);
    files = std::move(mine);
  }
  // Every file is read before anything runs: one bad file, nothing runs.
  std::vector<std::vector<Test>> tests;
  for (const std::string &f : files) {
    try {
      tests.push_back(load_test_file(f));
    } catch (const TestFileError &e) {
      problems.push_back(e.what());
    }
  }
  if (!problems.empty()) {
    for (const std::string &p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    return run::kExitBadInput;
  }

  if (o.list) {
    for (const std::vector<Test> &file : tests)
      for (const Test &t : file)
        std::printf("%s:%d: %s [%s]\n", t.file.c_str(), t.line, t.name.c_str(), boards_text(t.boards).c_str());
    return run::kExitOk;
  }

  // The runs: each test on each seed; tests not for this board are skipped.
  std::vector<Run> runs;
  for (const std::vector<Test> &file : tests) {
    for (const Test &t : file) {
      if (o.seeds) {
        for (uint64_t s = o.seeds->first;; ++s) {
          runs.push_back(Run{&t, s});
          if (s == o.seeds->second) break;
        }
      } else {
        runs.push_back(Run{&t, t.seed});
      }
    }
  }

  // The outputs are opened before anything runs: a path that cannot be
  // written costs nothing.
  std::ofstream junit;
  if (!o.junit.empty()) {
    junit.open(o.junit, std::ios::binary | std::ios::trunc);
    if (!junit) {
      std::fprintf(stderr, "korvel-test: cannot write %s\n", o.junit.c_str());
      return run::kExitBadInput;
    }
  }
  if (!o.artifacts.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.artifacts, ec);
    if (ec || !std::filesystem::is_directory(o.artifacts)) {
      std::fprintf(stderr, "korvel-test: cannot make the folder %s\n", o.artifacts.c_str());
      return run::kExitBadInput;
    }
  }

  RunnerSetup setup;
  setup.board = o.board;
  setup.parallel = o.board.kind == kSerial ? 1 : o.jobs;
  setup.watchdog_s = o.watchdog_s;
  setup.artifacts_dir = o.artifacts;
  const bool needs_emulator = o.board.kind == kEmulator &&
                              std::any_of(runs.begin(), runs.end(), [](const Run &r) { return r.test->boards & kEmulator; });
  if (needs_emulator) {
    // A bad image fails once, here, not in every test.
    try {
      emu::MachineConfig cfg;
      cfg.elf_path = o.board.elf;
      emu::Machine probe(cfg);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-test: %s\n", e.what());
      return run::kExitBadImage;
    }
  }

  std::vector<CaseResult> cases(runs.size());
  int passed = 0, failed = 0, skipped = 0, board_status = 0;
  auto print = [&](std::size_t i, const RunResult &r) {
    const Run &run = runs[i];
    cases[i] = CaseResult{&run, r};
    const Outcome &out = r.outcome;
    switch (out.verdict) {
      case Verdict::Pass: ++passed; break;
      case Verdict::Skip: ++skipped; break;
      default: ++failed; break;
    }
    if (out.board_status != 0 && board_status == 0) board_status = out.board_status;
    std::printf("%-5s %s:%d: %s (seed %llu)  board %.3f s  wall %.3f s\n", verdict_name(out.verdict),
                run.test->file.c_str(), run.test->line, run.test->name.c_str(),
                static_cast<unsigned long long>(run.seed), static_cast<double>(out.board_time) / 1e9, r.wall_s);
    for (const std::string &d : out.details) std::printf("      %s\n", d.c_str());
    std::fflush(stdout);
  };
  std::vector<Run> to_run;
  std::vector<std::size_t> where;
  // Tests that do not run on this board are skipped without a board.
  std::vector<std::optional<RunResult>> fixed(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!(runs[i].test->boards & o.board.kind)) {
      RunResult r;
      r.outcome.verdict = Verdict::Skip;
      r.outcome.details = {std::string("not on the ") + board_name(o.board.kind) + " board (boards: " +
                           boards_text(runs[i].test->boards) + ")"};
      fixed[i] = r;
    } else {
      where.push_back(i);
      to_run.push_back(runs[i]);
    }
  }
  std::size_t printed = 0;
  auto flush_fixed = [&] {
    while (printed < runs.size() && fixed[printed]) {
      print(printed, *fixed[printed]);
      ++printed;
    }
  };
  flush_fixed();
  try {
    run_all(to_run, setup, [&](std::size_t j, const RunResult &r) {
      fixed[where[j]] = r;
      flush_fixed();
    });
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-test: %s\n", e.what());
    return run::kExitWriteFailed;
  }
  flush_fixed();
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  std::fflush(stdout);

  if (junit.is_open()) {
    junit << junit_xml(files, cases);
    junit.close();
    if (!junit) {
      std::fprintf(stderr, "korvel-test: cannot write %s\n", o.junit.c_str());
      return run::kExitWriteFailed;
    }
  }
  if (board_status != 0) return board_status;
  return failed > 0 ? run::kExitCheckFailed : run::kExitOk;
}
