#pragma once
// The program's spine: turns the argument vector into exactly one of the version
// text, a help text, one command run, or an error message, and the exit status.

#include <string>
#include <vector>

#include "cli/command_context.hpp"
#include "cli/command_spec.hpp"
#include "flagwright/program.hpp"

namespace tallyknot {

inline constexpr const char* kBuiltInVersion = "0.1.1";

class CommandRouter {
 public:
  // Builds the command table and the descriptor tree and fixes the version. The
  // context's streams must outlive the router.
  explicit CommandRouter(CommandContext context);

  // Runs one invocation (program path first). Never throws; returns 0 or 1.
  int run(std::vector<std::string> argv);

  const std::string& rootName() const { return rootName_; }
  const std::string& version() const { return version_; }
  const std::vector<CommandSpec>& specs() const { return specs_; }

  // TALLYKNOT_VERSION when set and not empty, as it is; else the built-in version.
  static std::string resolveVersion(const EnvironmentLookup& environment);

 private:
  static void normalizeArguments(std::vector<std::string>& argv);
  static void applyAliases(std::vector<std::string>& argv);
  static std::vector<std::string> helpPath(const std::vector<std::string>& argv);
  void printHelp(const std::vector<std::string>& argv);
  void rewriteImplicitShow(std::vector<std::string>& argv);
  int runArguments(std::vector<std::string> argv);
  int runInvocation(const flagwright::CommandInvocation& invocation);
  // Standard output that could not be written fails the run, whatever it did.
  int finishOutput(int status);
  void reportError(const std::string& description);

  CommandContext context_;
  std::string rootName_ = "tallyknot";
  std::string version_;
  std::vector<CommandSpec> specs_;
  flagwright::Program program_;
};

}  // namespace tallyknot
