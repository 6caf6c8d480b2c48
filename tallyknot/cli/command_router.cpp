/*
 * Takes an argument vector through a fixed series of steps: repair the text, shorten the program
 * path, replace aliases, answer version or help requests, insert an implied show, then resolve and
 * run the command. Each step edits the same vector, so later ones rely on the earlier ones. The
 * command table feeds the descriptor tree, the help texts and the lookup of what to run. Errors
 * become a message and status 1, and a final check of standard output can still turn success into
 * failure.
 */
#include "cli/command_router.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "cli/commands.hpp"
#include "cli/help_printer.hpp"
#include "cli/runtime_options.hpp"
#include "tallybase/reminder_filtering.hpp"
#include "tallybase/text.hpp"

namespace tallyknot {
namespace {

using flagwright::CommandDescriptor;
using flagwright::FlagwrightProgramError;

// Mirrors the command table as a descriptor tree one level deep, so every command the parser knows
// also has an entry to run.
CommandDescriptor rootDescriptor(const std::string& rootName,
                                 const std::vector<CommandSpec>& specs) {
  CommandDescriptor root{rootName, "Manage Apple Reminders from the terminal", std::nullopt, {}, {},
                         "show"};
  for (const CommandSpec& spec : specs) {
    root.subcommands.push_back(CommandDescriptor{
        spec.name, spec.abstract, spec.discussion, spec.signature, {}, std::nullopt});
  }
  return root;
}

bool contains(const std::vector<std::string>& argv, const char* first, const char* second) {
  return std::any_of(argv.begin(), argv.end(), [&](const std::string& element) {
    return element == first || element == second;
  });
}

bool beginsWithDash(const std::string& text) { return !text.empty() && text.front() == '-'; }

}  // namespace

// Members are initialised in the order of their declaration: version_ reads context_, and program_
// needs rootName_ and specs_, so these must stay declared before it.
CommandRouter::CommandRouter(CommandContext context)
    : context_(std::move(context)),
      version_(resolveVersion(context_.environment)),
      specs_(commandTable()),
      program_({rootDescriptor(rootName_, specs_)}) {}

std::string CommandRouter::resolveVersion(const EnvironmentLookup& environment) {
  if (environment) {
    if (auto value = environment("TALLYKNOT_VERSION"); value && !value->empty()) return *value;
  }
  return kBuiltInVersion;
}

int CommandRouter::run(std::vector<std::string> argv) {
  return finishOutput(runArguments(std::move(argv)));
}

// Buffered output may fail only when flushed, so the stream is checked after the run. A command
// that returned 0 while its output could not be written ends with status 1.
int CommandRouter::finishOutput(int status) {
  context_.output().flush();
  if (context_.output().good()) return status;
  const int error = context_.outputError ? context_.outputError() : 0;
  context_.errorOutput() << "Failed to write output: "
                         << (error != 0 ? std::strerror(error) : "write error") << "\n";
  context_.errorOutput().flush();
  return 1;
}

int CommandRouter::runArguments(std::vector<std::string> argv) {
  // Texts that are not UTF-8 would make titles unprintable as JSON later on.
  for (std::string& element : argv) element = tallybase::text::repairUtf8(element);
  normalizeArguments(argv);
  // Runs before the help check, so "tallyknot ls --help" finds the help of list.
  applyAliases(argv);
  // Tested before help, so a call with both flags prints only the version.
  if (contains(argv, "--version", "-V")) {
    context_.output() << version_ << '\n';
    return 0;
  }
  if (contains(argv, "--help", "-h")) {
    printHelp(argv);
    return 0;
  }
  rewriteImplicitShow(argv);

  flagwright::CommandInvocation invocation;
  try {
    invocation = program_.resolve(argv);
  } catch (const FlagwrightProgramError& error) {
    reportError(error.description());
    if (error.kind() == FlagwrightProgramError::Kind::missingSubcommand) {
      // Without a command the user also gets the list of commands, after the error message.
      HelpPrinter::printRoot(context_.output(), version_, rootName_, specs_);
    }
    return 1;
  }
  return runInvocation(invocation);
}

int CommandRouter::runInvocation(const flagwright::CommandInvocation& invocation) {
  // The last element of the resolved path is the command's own name, which is its key in the
  // table.
  const std::string& name = invocation.path.back();
  const auto spec = std::find_if(specs_.begin(), specs_.end(), [&](const CommandSpec& candidate) {
    return candidate.name == name;
  });
  if (spec == specs_.end()) {
    reportError("Unknown command '" + name + "'");  // the table and the tree are built together
    return 1;
  }
  const RuntimeOptions options = RuntimeOptions::fromParsedValues(invocation.parsedValues);
  try {
    spec->run(invocation.parsedValues, options, context_);
  } catch (const std::exception& error) {
    reportError(error.what());
    return 1;
  }
  context_.output().flush();
  return 0;
}

void CommandRouter::reportError(const std::string& description) {
  // What the command printed comes first on a terminal that shows both streams.
  context_.output().flush();
  context_.errorOutput() << context_.shownOnErrorOutput(description) + "\n";
  context_.errorOutput().flush();
}

// Reduces the program path to its last component, ignoring trailing slashes.
void CommandRouter::normalizeArguments(std::vector<std::string>& argv) {
  if (argv.empty()) return;
  std::string& path = argv.front();
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return;  // empty, or slashes only
  const std::size_t slash = path.rfind('/', end);
  // For "/usr/bin/tallyknot/" end is 17 and slash is 8, so 9 characters from position 9 remain:
  // "tallyknot". Without a slash the start is 0.
  path = path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// Only the word right after the program name is replaced, so a title or list called "done" further
// on stays as typed.
void CommandRouter::applyAliases(std::vector<std::string>& argv) {
  if (argv.size() < 2) return;
  std::string& word = argv[1];
  if (word == "lists" || word == "ls") {
    word = "list";
  } else if (word == "rm") {
    word = "delete";
  } else if (word == "done") {
    word = "complete";
  }
}

// Collects the leading words, program name first, skipping help flags and stopping at any other
// dash. Both "tallyknot add --help" and "tallyknot --help add" give "tallyknot", "add".
std::vector<std::string> CommandRouter::helpPath(const std::vector<std::string>& argv) {
  std::vector<std::string> path;
  for (const std::string& element : argv) {
    if (element == "--help" || element == "-h") continue;
    if (beginsWithDash(element)) break;
    path.push_back(element);
  }
  return path;
}

void CommandRouter::printHelp(const std::vector<std::string>& argv) {
  const std::vector<std::string> path = helpPath(argv);
  if (path.size() >= 2) {
    for (const CommandSpec& spec : specs_) {
      if (spec.name == path[1]) {
        HelpPrinter::printCommand(context_.output(), rootName_, spec);
        return;
      }
    }
  }
  // Also the answer for a word that names no command.
  HelpPrinter::printRoot(context_.output(), version_, rootName_, specs_);
}

// Lets a filter stand without its command: "tallyknot tomorrow" becomes "tallyknot show tomorrow"
// when the filter parser accepts the word. Command names win over filters, and other words stay
// put for the resolver to judge.
void CommandRouter::rewriteImplicitShow(std::vector<std::string>& argv) {
  if (argv.size() < 2) return;
  const std::string& word = argv[1];
  if (beginsWithDash(word)) return;
  for (const CommandSpec& spec : specs_) {
    if (spec.name == word) return;
  }
  if (!tallybase::ReminderFiltering::parse(word, context_.now(), context_.calendar)) return;
  // The insertion may move the elements, so word must not be used after this line.
  argv.insert(argv.begin() + 1, "show");
}

}  // namespace tallyknot
