// The step engine: one test's steps as a state machine fed by what the board
// does, in board time: each whole console line, each complete report (with
// the world's truth when it began, on a simulated board) and the passing of
// time. It knows nothing of how the board runs; a board adapter feeds it and
// ends the run once done() says so.
//
// Rules:
// - A step begins when the one before it ends. A waiting step (wait-serial,
//   wait-reports, expect-report) sees only what comes after it began, and an
//   event serves one step: the report that ends one wait-reports is not the
//   first of the next.
// - Times are checked before the event that carries them: a delay that ends
//   before a report lets the next step see that report; a deadline passed
//   fails the step as of the deadline.
// - The whole test has a board-time limit; a step still open when the test
//   ends fails.
// - On a real board the steps that need the simulated world are skipped,
//   each with its reason, and a test with no step left is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_report.h"
#include "test_file.h"

namespace ktest {

// A complete report as the board gave it.
struct ReportEvent {
  console::Report report;
  Nanos begin = 0, end = 0;         // board times of its first and last byte
  std::optional<sim::Truth> truth;  // the world when it began (simulated boards only)
};

// What the engine asks of a simulated board, at the board's present time.
class WorldControl {
 public:
  virtual ~WorldControl() = default;
  // Empty, or why the fault cannot begin.
  virtual std::string fault_now(sim::LiveFault fault, Nanos duration) = 0;
  virtual void move_world(const sim::WorldMove &move, Nanos over) = 0;
  // The world now; none once it cannot be told.
  virtual std::optional<sim::Truth> truth_now() const = 0;
};

enum class Verdict : uint8_t { Running, Pass, Fail, Skip, Error };
const char *verdict_name(Verdict verdict);

struct Failure {
  int line = 0;            // the step's line (0: the test as a whole)
  std::string step;        // the step as written
  std::string expected;    // what it waited for or checked
  std::string problem;     // what happened instead
  Nanos at = 0;            // board time of the failure
  std::optional<ReportEvent> last_report;
  std::optional<sim::Truth> truth;  // the world at `at` (simulated boards)
};

class Engine {
 public:
  // world is null on a real board.
  Engine(const Test &test, WorldControl *world);

  // The test begins at board time t (0 on a simulated board; on a real one,
  // when the console has been found in step).
  void start(Nanos t);
  void line(Nanos t, std::string_view text);
  void report(const ReportEvent &event);
  void time(Nanos t);
  // The board stopped at t (why: one line); a step still open fails.
  void end(Nanos t, const std::string &why);
  // A failure that is not a step's (the board could not run, a watchdog).
  void error(Nanos t, const std::string &problem);

  bool done() const { return verdict_ != Verdict::Running; }
  bool started() const { return started_; }
  Verdict verdict() const { return verdict_; }
  const Failure &failure() const { return failure_; }
  // One line per skipped step or key: "line 7: set-world: skipped: ...".
  const std::vector<std::string> &skipped() const { return skipped_; }
  Nanos finished_at() const { return finished_at_; }  // board time the verdict was reached
  // The test's own limit of board time, counted from its start.
  Nanos timeout() const { return test_.timeout; }
  const std::optional<ReportEvent> &last_report() const { return last_report_; }

 private:
  const Step &current() const { return *steps_[index_]; }
  void settle(Nanos t);
  void next(Nanos t);
  void fail(Nanos t, const Step *step, const std::string &problem);
  bool matches(const Step &step, std::string_view line) const;
  bool report_matches(const Step &step, const ReportEvent &event) const;
  std::string expected(const Step &step) const;
  std::string truth_problem(const Step &step, const ReportEvent &event) const;

  const Test &test_;
  WorldControl *world_;
  std::vector<const Step *> steps_;  // those that run on this board
  std::vector<const Step *> watches_;  // fail-serial steps passed
  std::vector<std::string> skipped_;
  std::size_t index_ = 0;
  Nanos step_start_ = 0;
  Nanos test_deadline_ = 0;
  uint64_t counted_ = 0;  // wait-reports: reports since the step began; expect-truth: reports checked
  bool started_ = false;
  Verdict verdict_ = Verdict::Running;
  Failure failure_;
  Nanos finished_at_ = 0;
  std::optional<ReportEvent> last_report_;
  std::optional<Nanos> previous_begin_;  // the report before the last one's begin, for period
  std::optional<double> last_period_ms_;
};

// The report's value of a field (period: from the given period, if any).
std::optional<double> field_value(const console::Report &report, Field field, std::optional<double> period_ms);
// The truth's value of a field in the report's units (pressure in hPa).
double truth_value(const sim::Truth &truth, Field field);
// "roll 0.12 pitch -0.03 yaw 179.87 accel [..] ..." for messages.
std::string describe(const console::Report &report);
std::string describe(const sim::Truth &truth);
std::string seconds(Nanos t);  // "12.345 s"

}  // namespace ktest
