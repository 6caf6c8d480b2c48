#pragma once
// One command of the tool: what help shows about it, what it accepts, and what it
// does. The router's table holds one per command.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_context.hpp"
#include "cli/runtime_options.hpp"
#include "flagwright/command_model.hpp"

namespace tallyknot {

// Runs the command; a failure is thrown (its what() is the message the router
// prints). Output goes to the context's standard output.
using CommandRun = std::function<void(const flagwright::ParsedValues& values,
                                      const RuntimeOptions& options, CommandContext& context)>;

struct CommandSpec {
  std::string name;
  std::string abstract;
  std::optional<std::string> discussion;
  // The command's own arguments, options and flags, followed by the runtime flags.
  flagwright::CommandSignature signature;
  std::vector<std::string> usageExamples;
  CommandRun run;
};

}  // namespace tallyknot
