#pragma once
// Everything one run of the tool reads from and writes to besides the reminders
// store: the three standard streams, whether they are terminals, the environment, the clock and the calendar. The process entry hands in the real
// ones; tests hand in string streams, a fixed clock and a fixed calendar.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output_renderer.hpp"
#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"

namespace tallyknot {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
using Clock = std::function<tallybase::Instant()>;

struct CommandContext {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  bool standardInputIsTerminal = false;
  bool standardOutputIsTerminal = false;
  bool standardErrorIsTerminal = false;
  EnvironmentLookup environment;
  Clock clock;
  tallybase::Calendar calendar;
  // Why standard output could not be written (an error number), when the stream
  // knows; 0 otherwise.
  std::function<int()> outputError;

  std::ostream& output() const { return *out; }
  std::ostream& errorOutput() const { return *err; }
  std::istream& input() const { return *in; }
  tallybase::Instant now() const { return clock(); }
  // The renderer of this run's regular output.
  OutputRenderer renderer() const { return OutputRenderer{*out, calendar, standardOutputIsTerminal}; }
  // A text as standard output or standard error shows it (terminalText on a terminal).
  std::string shownOnOutput(std::string_view text) const;
  std::string shownOnErrorOutput(std::string_view text) const;

  // The real process: std::cout, standard error written directly, std::cin,
  // isatty(0, 1, 2), getenv, the system clock and the user's calendar.
  static CommandContext forProcess();
};

// getenv, with an unset variable as no value.
std::optional<std::string> processEnvironment(const std::string& name);

}  // namespace tallyknot
