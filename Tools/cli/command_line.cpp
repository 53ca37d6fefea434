#include "command_line.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "seconds.h"

namespace cli {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool to_u64(std::string_view s, uint64_t &out) {
  if (!all_digits(s)) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Usage line first, then what the program does, the options and the footer;
// an option shows its value's name only ("--fault FAULT").
class Layout : public CLI::Formatter {
 public:
  explicit Layout(std::string usage) : usage_(std::move(usage)) { column_width(25); }

  std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
    return "Usage: " + usage_ + "\n\n" + app->get_description() + make_positionals(app) +
           make_groups(app, CLI::AppFormatMode::Normal) + "\n" + app->get_footer();
  }
  std::string make_option_opts(const CLI::Option *opt) const override {
    return opt->get_type_name().empty() ? std::string() : " " + opt->get_type_name();
  }

 private:
  std::string usage_;
};

}  // namespace

CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        uint64_t v = 0;
        return to_u64(text, v) ? std::string() : "not a whole number: '" + text + "'";
      },
      "");
}

CLI::Validator positive_whole_number() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        uint64_t v = 0;
        return to_u64(text, v) && v > 0 ? std::string() : "not a positive whole number: '" + text + "'";
      },
      "");
}

CLI::Validator positive_seconds() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        uint64_t ns = 0;
        const bool positive = text.find_first_of("123456789") != std::string::npos;
        return parse_seconds(text, ns) && positive ? std::string() : "not a positive number of seconds: '" + text + "'";
      },
      "");
}

CLI::Validator file_name() {
  return CLI::Validator([](std::string &text) -> std::string { return text.empty() ? "needs a file name" : ""; }, "");
}

std::unique_ptr<CLI::App> make_app(const std::string &program, const std::string &usage,
                                   const std::string &description) {
  auto app = std::make_unique<CLI::App>(description, program);
  app->formatter(std::make_shared<Layout>(usage));
  app->set_help_flag("-h,--help", "this text");
  app->set_version_flag("--version", program + " " + KORVEL_VERSION, "the program's name and version");
  return app;
}

std::string exit_status_help(run::Program program) {
  std::string out = "Exit status:\n";
  for (const run::ExitStatusEntry &e : run::kExitStatuses) {
    if ((e.programs & program) == 0) continue;
    char code[8];
    std::snprintf(code, sizeof code, "  %-4d", e.status);
    out += code + std::string(e.meaning) + "\n";
  }
  return out;
}

Outcome parse(CLI::App &app, const std::vector<std::string> &args) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    return {Outcome::Kind::Help, app.help()};
  } catch (const CLI::CallForVersion &e) {
    return {Outcome::Kind::Help, std::string(e.what()) + "\n"};
  } catch (const CLI::ExtrasError &) {
    const std::vector<std::string> extra = app.remaining();
    const std::string first = extra.empty() ? std::string("?") : extra.front();
    return {Outcome::Kind::Bad, "unknown argument '" + first + "' (see --help)"};
  } catch (const CLI::ArgumentMismatch &e) {
    // CLI11 says "--seed: 1 required N missing" or "--seed: At Most 1 required but received 2".
    const std::string what = e.what();
    const std::string option = what.substr(0, what.find(':'));
    if (what.find("missing") != std::string::npos) return {Outcome::Kind::Bad, "option " + option + " needs a value"};
    return {Outcome::Kind::Bad, "option " + option + " given more than once"};
  } catch (const CLI::ParseError &e) {
    return {Outcome::Kind::Bad, e.what()};
  }
  return {};
}

std::optional<int> end_of_parse(const Outcome &outcome, const char *program) {
  switch (outcome.kind) {
    case Outcome::Kind::Run: return std::nullopt;
    case Outcome::Kind::Help: std::fputs(outcome.text.c_str(), stdout); return run::kExitOk;
    case Outcome::Kind::Bad: break;
  }
  std::fprintf(stderr, "%s: %s\n", program, outcome.text.c_str());
  return run::kExitBadInput;
}

}  // namespace cli
