// The test file's reader: what it accepts and, for every kind of mistake,
// that it names the file and the line the mistake is on.
#include <gtest/gtest.h>

#include "test_file.h"

namespace {

using ktest::Step;

TEST(TestFile, ReadsEveryStepAndKey) {
  const char *text = R"(name: roll to 30 degrees, then the motion sensor goes
boards: [host, emulator]
world:
  scenario: tilt
  seed: 7
  faults: [mag-strict, bmp-gone=40]
timeout: 60s
steps:
  - wait-serial: "Pressure sersor is BMP280"
  - wait-serial: {regex: "^Motion .*948$", within: 5s}
  - wait-reports: 5
  - wait-reports: {count: 2, within: 500ms}
  - delay: 2s
  - set-world: {roll: 30, over: 1s}
  - expect-report: {roll: 30 +- 1, yaw: 170..190, accel: [0, 8192 ± 200, 14000..15000], within: 20s}
  - expect-truth: {roll: 1, pressure: 0.5, for: 10s}
  - fault: icm-gone
  - fault: bus-busy=0.25
  - fail-serial: "NULL"
)";
  const std::vector<ktest::Test> tests = ktest::parse_tests(text, "dir/t.yaml");
  ASSERT_EQ(tests.size(), 1u);
  const ktest::Test &t = tests[0];
  EXPECT_EQ(t.name, "roll to 30 degrees, then the motion sensor goes");
  EXPECT_EQ(t.boards, ktest::kHost | ktest::kEmulator);
  EXPECT_TRUE(t.has_world);
  EXPECT_EQ(t.scenario, "tilt");
  EXPECT_EQ(t.seed, 7u);
  EXPECT_TRUE(t.faults.mag_strict_protection);
  EXPECT_EQ(t.faults.bmp_gone_at, 40 * sim::kNsPerS);
  EXPECT_EQ(t.timeout, 60 * sim::kNsPerS);
  ASSERT_EQ(t.steps.size(), 11u);
  EXPECT_EQ(t.steps[0].kind, Step::Kind::WaitSerial);
  EXPECT_EQ(t.steps[0].line, 9);
  EXPECT_EQ(t.steps[0].source, "wait-serial: \"Pressure sersor is BMP280\"");
  EXPECT_TRUE(t.steps[1].regex.has_value());
  EXPECT_EQ(*t.steps[1].within, 5 * sim::kNsPerS);
  EXPECT_EQ(t.steps[3].count, 2u);
  EXPECT_EQ(*t.steps[3].within, 500 * sim::kNsPerMs);
  EXPECT_EQ(t.steps[4].duration, 2 * sim::kNsPerS);
  EXPECT_EQ(*t.steps[5].move.roll_deg, 30.0);
  EXPECT_FALSE(t.steps[5].move.pitch_deg.has_value());
  EXPECT_EQ(t.steps[5].duration, sim::kNsPerS);
  const Step &e = t.steps[6];
  ASSERT_EQ(e.fields.size(), 5u);
  EXPECT_EQ(e.fields[0].field, ktest::Field::Roll);
  EXPECT_EQ(e.fields[0].tolerance.low, 29.0);
  EXPECT_EQ(e.fields[3].field, ktest::Field::AccelY);
  EXPECT_EQ(e.fields[3].tolerance.high, 8392.0);
  EXPECT_EQ(e.fields[4].tolerance.low, 14000.0);
  EXPECT_EQ(t.steps[7].truth.size(), 2u);
  EXPECT_EQ(t.steps[7].duration, 10 * sim::kNsPerS);
  EXPECT_EQ(t.steps[8].fault, sim::LiveFault::IcmGone);
  EXPECT_EQ(t.steps[9].fault, sim::LiveFault::BusBusy);
  EXPECT_EQ(t.steps[9].duration, 250 * sim::kNsPerMs);
  EXPECT_EQ(t.steps[10].kind, Step::Kind::FailSerial);
}

TEST(TestFile, SeveralTestsInOneFileAndScenarioFilesBesideIt) {
  const char *text = "name: a\nworld: {scenario: turns.scn}\nsteps: [{delay: 1s}]\n---\nname: b\nsteps:\n  - delay: 1s\n";
  const std::vector<ktest::Test> tests = ktest::parse_tests(text, "suite/x.yaml");
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].scenario, "suite/turns.scn");
  EXPECT_EQ(tests[0].boards, ktest::kAllBoards);
  EXPECT_EQ(tests[0].timeout, ktest::kDefaultTimeout);
  EXPECT_EQ(tests[1].line, 5);
  EXPECT_EQ(tests[1].index, 1);
  EXPECT_FALSE(tests[1].has_world);
}

TEST(TestFile, MistakesNameTheFileAndLine) {
  struct Case {
    const char *text;
    const char *message;  // what the message begins with
  };
  const Case cases[] = {
      {"", "f.yaml:1: no test in the file"},
      {"name: x\n", "f.yaml:1: a test needs steps"},
      {"name: x\nsteps: []\n", "f.yaml:2: steps takes a list"},
      {"steps:\n  - delay: 1s\n", "f.yaml:1: a test needs a name"},
      {"name: x\nsteps:\n  - delay: 1s\n  - jump: 3\n", "f.yaml:4: unknown step 'jump'"},
      {"name: x\ncolour: red\nsteps: [{delay: 1s}]\n", "f.yaml:2: unknown key 'colour' in a test"},
      {"name: x\nsteps:\n  - delay: 2 s\n", "f.yaml:3: bad duration for delay '2 s'"},
      {"name: x\nsteps:\n  - delay: 2\n", "f.yaml:3: bad duration"},
      {"name: x\nsteps:\n  - delay: -2s\n", "f.yaml:3: bad duration"},
      {"name: x\ntimeout: 0s\nsteps: [{delay: 1s}]\n", "f.yaml:2: a timeout of 0"},
      {"name: x\nsteps:\n  - expect-report: {roll: 30 +/- 1}\n", "f.yaml:3: bad tolerance for roll '30 +/- 1'"},
      {"name: x\nsteps:\n  - expect-report: {roll: 5..1}\n", "f.yaml:3: bad tolerance"},
      {"name: x\nsteps:\n  - expect-report: {roll: 1 +- -1}\n", "f.yaml:3: bad tolerance"},
      {"name: x\nsteps:\n  - expect-report: {roll: nan}\n", "f.yaml:3: bad tolerance"},
      {"name: x\nsteps:\n  - expect-report: {accel: [1, 2]}\n", "f.yaml:3: accel takes three values"},
      {"name: x\nsteps:\n  - expect-report:\n      roll: 1\n      roll: 2\n", "f.yaml:5: key 'roll' given twice"},
      {"name: x\nsteps:\n  - expect-report: {within: 1s}\n", "f.yaml:3: expect-report needs a field"},
      {"name: x\nsteps:\n  - expect-report: {heading: 3}\n", "f.yaml:3: unknown key 'heading' in expect-report"},
      {"name: x\nsteps:\n  - expect-truth: {roll: 1}\n", "f.yaml:3: expect-truth needs for"},
      {"name: x\nsteps:\n  - expect-truth: {accel: 1, for: 1s}\n", "f.yaml:3: unknown key 'accel'"},
      {"name: x\nsteps:\n  - set-world: {pitch: 95}\n", "f.yaml:3: pitch lies between -90 and 90 deg"},
      {"name: x\nsteps:\n  - set-world: {over: 1s}\n", "f.yaml:3: set-world needs a value"},
      {"name: x\nsteps:\n  - fault: icm-absent\n", "f.yaml:3: fault icm-absent acts from power-on"},
      {"name: x\nsteps:\n  - fault: icm-gone=3\n", "f.yaml:3: fault icm-gone begins when its step comes"},
      {"name: x\nsteps:\n  - fault: bus-busy\n", "f.yaml:3: bus-busy takes how long"},
      {"name: x\nsteps:\n  - fault: melt\n", "f.yaml:3: unknown fault 'melt'"},
      {"name: x\nworld: {faults: [icm-gone=x]}\nsteps: [{delay: 1s}]\n", "f.yaml:2: "},
      {"name: x\nworld: {seed: -1}\nsteps: [{delay: 1s}]\n", "f.yaml:2: bad count for seed"},
      {"name: x\nboards: [host, board]\nsteps: [{delay: 1s}]\n", "f.yaml:2: unknown board 'board'"},
      {"name: x\nsteps:\n  - wait-serial: {regex: \"(\"}\n", "f.yaml:3: bad regular expression"},
      {"name: x\nsteps:\n  - wait-serial: \"\"\n", "f.yaml:3: an empty text"},
      {"name: x\nsteps:\n  - wait-serial: {regex: \"a{2,5000}\"}\n", "f.yaml:3: a repetition count above 100"},
      {"name: x\nsteps:\n  - fail-serial: {text: a, within: 1s}\n", "f.yaml:3: unknown key 'within' in fail-serial"},
      {"name: x\nsteps:\n  - wait-reports: 0\n", "f.yaml:3: wait-reports waits for at least one"},
      {"name: x\nsteps:\n  - delay: 1s\n    within: 2s\n", "f.yaml:3: a step is one key"},
      {"name: x\nsteps:\n  - delay:\n", "f.yaml:3: delay needs a value"},
      {"name: x\nsteps:\n  - fail-serial: NULL\n", "f.yaml:3: fail-serial needs a value (YAML reads a bare null"},
      {"name: x\nsteps: [{delay: 1s}]\n---\nname: x\nsteps: [{delay: 1s}]\n", "f.yaml:4: two tests named 'x'"},
      {"name: [x\n", "f.yaml:"},
      {",\n", "f.yaml:1: no test in the file"},  // a stream some YAML readers loop on for ever
      {"name: x\nsteps: [{delay: 1s}]\n---\n# the second\nname: y\nsteps: 3\n", "f.yaml:6: steps takes a list"},
      {"[:", "f.yaml:1: "},
      {"name: x\nsteps:\n\t- delay: 1s\n", "f.yaml:"},
  };
  for (const Case &c : cases) {
    try {
      ktest::parse_tests(c.text, "f.yaml");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ktest::TestFileError &e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << "\nfor: " << c.text;
    }
  }
}

TEST(TestFile, ScenarioProblemsAreTheTestFilesOwn) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "bad_scenario.yaml";
  {
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs("name: x\nworld:\n  scenario: missing.scn\nsteps: [{delay: 1s}]\n", f);
    std::fclose(f);
  }
  try {
    ktest::load_test_file(path);
    ADD_FAILURE() << "accepted";
  } catch (const ktest::TestFileError &e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ":3: scenario: ", 0), 0u) << e.what();
  }
}

TEST(Durations, Table) {
  struct Case {
    const char *text;
    bool ok;
    sim::Nanos ns;
  };
  const Case cases[] = {
      {"60s", true, 60 * sim::kNsPerS}, {"250ms", true, 250 * sim::kNsPerMs}, {"1.5s", true, 1500 * sim::kNsPerMs},
      {".5s", true, 500 * sim::kNsPerMs}, {"0s", true, 0},                    {"0.0001ms", true, 100},
      {"s", false, 0},                  {"5", false, 0},                      {"5 s", false, 0},
      {"5m", false, 0},                 {"-5s", false, 0},                    {"+5s", false, 0},
      {"1e3s", false, 0},               {"infs", false, 0},                   {"1000000000000s", false, 0},
  };
  for (const Case &c : cases) {
    sim::Nanos ns = 0;
    EXPECT_EQ(ktest::parse_duration(c.text, ns), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << c.text;
    }
  }
}

TEST(Tolerances, Table) {
  struct Case {
    const char *text;
    bool ok;
    double low, high;
  };
  const Case cases[] = {
      {"30 +- 1", true, 29, 31},     {"30+-1", true, 29, 31},      {"-5 \xC2\xB1 0.5", true, -5.5, -4.5},
      {"-10..-2", true, -10, -2},    {"1013.2 .. 1013.3", true, 1013.2, 1013.3}, {"7", true, 7, 7},
      {"-0.5", true, -0.5, -0.5},    {"30 +- ", false, 0, 0},      {"+- 1", false, 0, 0},
      {"3..", false, 0, 0},          {"..3", false, 0, 0},         {"4..3", false, 0, 0},
      {"1 +- 2 +- 3", false, 0, 0},  {"0x10", false, 0, 0},        {"", false, 0, 0},
  };
  for (const Case &c : cases) {
    ktest::Tolerance t;
    EXPECT_EQ(ktest::parse_tolerance(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(t.low, c.low) << c.text;
      EXPECT_DOUBLE_EQ(t.high, c.high) << c.text;
    }
  }
}

// Yaw is compared on the circle: 179 +- 2 holds -179.5, and -180..-170 holds 185.
TEST(Tolerances, YawOnTheCircle) {
  ktest::Tolerance t;
  ASSERT_TRUE(ktest::parse_tolerance("179 +- 2", t));
  EXPECT_TRUE(t.contains_on_circle(-179.5));
  EXPECT_TRUE(t.contains_on_circle(177.5));
  EXPECT_FALSE(t.contains_on_circle(-178.5));
  ASSERT_TRUE(ktest::parse_tolerance("-180..-170", t));
  EXPECT_TRUE(t.contains_on_circle(185));
  EXPECT_TRUE(t.contains_on_circle(180));
  EXPECT_FALSE(t.contains_on_circle(-169));
}

}  // namespace
