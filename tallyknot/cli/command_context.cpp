/*
 * Connects a command context to the real process: its streams, terminal checks, environment, clock
 * and calendar. Commands then work through the context alone, and text is adapted for display only
 * on the stream that is a terminal.
 */
#include "cli/command_context.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/console.hpp"
#include "cli/terminal_text.hpp"

namespace tallyknot {

// Keeps an unset variable apart from one set to an empty string, and copies the value out of the
// environment's own storage.
std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string{value};
}

std::string CommandContext::shownOnOutput(std::string_view text) const {
  return standardOutputIsTerminal ? terminalText(text) : std::string{text};
}

std::string CommandContext::shownOnErrorOutput(std::string_view text) const {
  return standardErrorIsTerminal ? terminalText(text) : std::string{text};
}

CommandContext CommandContext::forProcess() {
  // Static because the returned context keeps only a pointer to it.
  static StandardErrorOutputStream standardError;
  // Never destroyed: std::cout flushes through it at exit, after local statics are gone.
  static StandardOutputBuffer* const standardOutput = new StandardOutputBuffer;
  // From here on, everything written to std::cout passes through this buffer, whose error
  // outputError reports.
  std::cout.rdbuf(standardOutput);
  CommandContext context;
  context.out = &std::cout;
  context.outputError = [] { return standardOutput->error(); };
  context.err = &standardError;
  context.in = &std::cin;
  context.standardInputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  context.standardOutputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  context.standardErrorIsTerminal = ::isatty(STDERR_FILENO) == 1;
  context.environment = processEnvironment;
  context.clock = tallybase::currentInstant;
  context.calendar = tallybase::Calendar::current();
  return context;
}

}  // namespace tallyknot
