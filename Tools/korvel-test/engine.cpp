#include "engine.h"

#include <cmath>
#include <cstdio>

#include "hex.h"

namespace ktest {
namespace {

constexpr Nanos kNever = UINT64_MAX;

Nanos add(Nanos a, Nanos b) { return b > kNever - a ? kNever : a + b; }

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string quoted(std::string_view s) { return "'" + sim::printable(s) + "'"; }

bool is_angle(Field f) { return f == Field::Roll || f == Field::Pitch || f == Field::Yaw; }

// A difference of angles on the circle, within (-180, 180].
double angle_difference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

}  // namespace

const char *verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Running:
      return "RUNNING";
    case Verdict::Pass:
      return "PASS";
    case Verdict::Fail:
      return "FAIL";
    case Verdict::Skip:
      return "SKIP";
    case Verdict::Error:
      return "ERROR";
  }
  return "?";
}

std::string seconds(Nanos t) { return fixed(static_cast<double>(t) / 1e9, 3) + " s"; }

std::optional<double> field_value(const console::Report &r, Field field, std::optional<double> period_ms) {
  switch (field) {
    case Field::Roll:
      return r.roll;
    case Field::Pitch:
      return r.pitch;
    case Field::Yaw:
      return r.yaw;
    case Field::AccelX:
    case Field::AccelY:
    case Field::AccelZ:
      return static_cast<double>(r.accel[static_cast<int>(field) - static_cast<int>(Field::AccelX)]);
    case Field::GyroX:
    case Field::GyroY:
    case Field::GyroZ:
      return static_cast<double>(r.gyro[static_cast<int>(field) - static_cast<int>(Field::GyroX)]);
    case Field::MagX:
    case Field::MagY:
    case Field::MagZ:
      return static_cast<double>(r.magn[static_cast<int>(field) - static_cast<int>(Field::MagX)]);
    case Field::Pressure:
      return r.pressure_hpa;
    case Field::Altitude:
      return r.altitude_m;
    case Field::Temperature:
      return r.temperature_c;
    case Field::Period:
      return period_ms;
  }
  return std::nullopt;
}

double truth_value(const sim::Truth &t, Field field) {
  switch (field) {
    case Field::Roll:
      return t.roll_deg;
    case Field::Pitch:
      return t.pitch_deg;
    case Field::Yaw:
      return t.yaw_deg;
    case Field::Pressure:
      return t.pressure_pa / 100.0;
    case Field::Altitude:
      return t.altitude_m;
    case Field::Temperature:
      return t.temperature_c;
    default:
      return 0;
  }
}

std::string describe(const console::Report &r) {
  auto vec = [](const std::array<long, 3> &v) {
    return "[" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + "]";
  };
  return "roll " + fixed(r.roll, 2) + " pitch " + fixed(r.pitch, 2) + " yaw " + fixed(r.yaw, 2) + " accel " +
         vec(r.accel) + " gyro " + vec(r.gyro) + " mag " + vec(r.magn) + " pressure " + fixed(r.pressure_hpa, 2) +
         " altitude " + fixed(r.altitude_m, 2) + " temperature " + fixed(r.temperature_c, 1);
}

std::string describe(const sim::Truth &t) {
  return "roll " + fixed(t.roll_deg, 2) + " pitch " + fixed(t.pitch_deg, 2) + " yaw " + fixed(t.yaw_deg, 2) +
         " pressure " + fixed(t.pressure_pa / 100.0, 2) + " altitude " + fixed(t.altitude_m, 2) + " temperature " +
         fixed(t.temperature_c, 2);
}

Engine::Engine(const Test &test, WorldControl *world) : test_(test), world_(world) {
  const bool real = world_ == nullptr;
  if (real && test.has_world)
    skipped_.push_back("line " + std::to_string(test.world_line) +
                       ": world: skipped: a real board's world is the room it is in");
  for (const Step &s : test.steps) {
    if (real && s.needs_world()) {
      skipped_.push_back("line " + std::to_string(s.line) + ": " + s.source +
                         ": skipped: needs the simulated world");
      continue;
    }
    steps_.push_back(&s);
  }
}

void Engine::start(Nanos t) {
  if (started_ || done()) return;
  started_ = true;
  step_start_ = t;
  test_deadline_ = add(t, test_.timeout);
  if (steps_.empty()) {
    verdict_ = Verdict::Skip;
    finished_at_ = t;
    return;
  }
  settle(t);
}

void Engine::next(Nanos t) {
  ++index_;
  counted_ = 0;
  step_start_ = t;
  if (index_ == steps_.size()) {
    verdict_ = Verdict::Pass;
    finished_at_ = t;
  }
}

void Engine::fail(Nanos t, const Step *step, const std::string &problem) {
  verdict_ = Verdict::Fail;
  finished_at_ = t;
  failure_ = Failure{};
  if (step != nullptr) {
    failure_.line = step->line;
    failure_.step = step->source;
    failure_.expected = expected(*step);
  }
  failure_.problem = problem;
  failure_.at = t;
  failure_.last_report = last_report_;
  if (world_ != nullptr) failure_.truth = world_->truth_now();
}

void Engine::error(Nanos t, const std::string &problem) {
  if (done()) return;
  fail(t, nullptr, problem);
  verdict_ = Verdict::Error;
}

std::string Engine::expected(const Step &s) const {
  const std::string within = s.within ? " within " + seconds(*s.within) : "";
  switch (s.kind) {
    case Step::Kind::WaitSerial:
      return (s.regex ? "a line matching " : "a line containing ") + quoted(s.text) + within;
    case Step::Kind::WaitReports:
      return std::to_string(s.count) + " more complete report" + (s.count == 1 ? "" : "s") + within;
    case Step::Kind::ExpectReport: {
      std::string out = "a report with";
      for (const FieldCheck &f : s.fields) out += std::string(" ") + field_name(f.field) + " " + f.tolerance.text;
      return out + within;
    }
    case Step::Kind::ExpectTruth: {
      std::string out = "every report for " + seconds(s.duration) + " within";
      for (const TruthCheck &c : s.truth) out += std::string(" ") + field_name(c.field) + " +- " + fixed(c.tolerance, 3);
      return out + " of the truth";
    }
    case Step::Kind::FailSerial:
      return (s.regex ? "no line matching " : "no line containing ") + quoted(s.text);
    case Step::Kind::Delay:
      return seconds(s.duration) + " of board time";
    case Step::Kind::SetWorld:
      return "the world to move";
    case Step::Kind::Fault:
      return "fault " + s.fault_word;
  }
  return {};
}

void Engine::settle(Nanos t) {
  while (!done() && index_ < steps_.size()) {
    const Step &s = current();
    switch (s.kind) {
      case Step::Kind::SetWorld:
        try {
          world_->move_world(s.move, s.duration);
        } catch (const std::exception &e) {
          fail(t, &s, e.what());
          return;
        }
        next(t);
        continue;
      case Step::Kind::Fault: {
        const std::string problem = world_->fault_now(s.fault, s.duration);
        if (!problem.empty()) {
          fail(t, &s, problem);
          return;
        }
        next(t);
        continue;
      }
      case Step::Kind::FailSerial:
        watches_.push_back(&s);
        next(t);
        continue;
      case Step::Kind::Delay: {
        const Nanos due = add(step_start_, s.duration);
        if (due <= test_deadline_ && t >= due) {
          next(due);
          continue;
        }
        break;
      }
      case Step::Kind::ExpectTruth: {
        const Nanos due = add(step_start_, s.duration);
        if (due <= test_deadline_ && t > due) {
          if (counted_ == 0) {
            fail(due, &s, "no report completed in the window");
            return;
          }
          next(due);
          continue;
        }
        break;
      }
      case Step::Kind::WaitSerial:
      case Step::Kind::WaitReports:
      case Step::Kind::ExpectReport:
        if (s.within) {
          const Nanos deadline = add(step_start_, *s.within);
          if (deadline <= test_deadline_ && t > deadline) {
            std::string problem = s.kind == Step::Kind::WaitSerial ? "no such line came in time"
                                                                    : "no report matched in time";
            if (s.kind == Step::Kind::WaitReports) problem = "only " + std::to_string(counted_) + " came in time";
            fail(deadline, &s, problem);
            return;
          }
        }
        break;
    }
    // The step waits; the test's own limit may have passed.
    if (t > test_deadline_)
      fail(test_deadline_, &s, "still open when the test's timeout of " + seconds(test_.timeout) + " ran out");
    return;
  }
}

bool Engine::matches(const Step &s, std::string_view line) const {
  if (s.regex) return std::regex_search(line.begin(), line.end(), *s.regex);
  return line.find(s.text) != std::string_view::npos;
}

void Engine::line(Nanos t, std::string_view text) {
  if (!started_ || done()) return;
  settle(t);
  if (done()) return;
  for (const Step *w : watches_) {
    if (matches(*w, text)) {
      fail(t, w, "the console printed " + quoted(text));
      return;
    }
  }
  const Step &s = current();
  if (s.kind == Step::Kind::WaitSerial && matches(s, text)) {
    next(t);
    settle(t);
  }
}

bool Engine::report_matches(const Step &s, const ReportEvent &e) const {
  for (const FieldCheck &f : s.fields) {
    const std::optional<double> v = field_value(e.report, f.field, last_period_ms_);
    if (!v) return false;
    if (f.field == Field::Yaw ? !f.tolerance.contains_on_circle(*v) : !f.tolerance.contains(*v)) return false;
  }
  return true;
}

std::string Engine::truth_problem(const Step &s, const ReportEvent &e) const {
  for (const TruthCheck &c : s.truth) {
    const double reported = *field_value(e.report, c.field, std::nullopt);
    const double truth = truth_value(*e.truth, c.field);
    const double diff = c.field == Field::Yaw ? angle_difference(reported, truth) : reported - truth;
    if (!(std::fabs(diff) <= c.tolerance)) {
      const int digits = is_angle(c.field) ? 2 : 3;
      return "the report ending at " + seconds(e.end) + " gives " + field_name(c.field) + " " +
             fixed(reported, digits) + ", the truth when it began was " + fixed(truth, digits) + " (off by " +
             fixed(std::fabs(diff), digits) + ", allowed " + fixed(c.tolerance, digits) + ")";
    }
  }
  return {};
}

void Engine::report(const ReportEvent &e) {
  if (!started_ || done()) return;
  settle(e.end);
  last_period_ms_.reset();
  if (previous_begin_ && e.begin >= *previous_begin_)
    last_period_ms_ = static_cast<double>(e.begin - *previous_begin_) / static_cast<double>(sim::kNsPerMs);
  previous_begin_ = e.begin;
  last_report_ = e;
  if (done()) return;
  const Step &s = current();
  switch (s.kind) {
    case Step::Kind::WaitReports:
      if (++counted_ >= s.count) next(e.end);
      break;
    case Step::Kind::ExpectReport:
      if (report_matches(s, e)) next(e.end);
      break;
    case Step::Kind::ExpectTruth:
      if (e.truth && e.end > step_start_) {
        const std::string problem = truth_problem(s, e);
        if (!problem.empty()) {
          fail(e.end, &s, problem);
          return;
        }
        ++counted_;
      }
      break;
    default:
      break;
  }
  settle(e.end);
}

void Engine::time(Nanos t) {
  if (!started_ || done()) return;
  settle(t);
}

void Engine::end(Nanos t, const std::string &why) {
  if (done()) return;
  if (!started_) {
    error(t, "the board " + why + " before its console could be followed");
    return;
  }
  settle(t);
  if (done()) return;
  fail(t, &current(), "still open when the board " + why + " at " + seconds(t));
}

}  // namespace ktest
