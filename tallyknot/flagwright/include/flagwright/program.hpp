#pragma once
// Picks the command from the first words of an argument list and parses the
// rest against that command's signature.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flagwright/command_model.hpp"
#include "flagwright/parser.hpp"

namespace flagwright {

// The resolution errors. Thrown by Program::resolve; `what()` is the description.
class FlagwrightProgramError : public std::exception {
 public:
  enum class Kind { unknownCommand, missingSubcommand, unknownSubcommand, parsingError, missingCommand };

  static FlagwrightProgramError unknownCommand(std::string name);
  static FlagwrightProgramError missingSubcommand(std::string command);
  static FlagwrightProgramError unknownSubcommand(std::string command, std::string name);
  static FlagwrightProgramError parsingError(FlagwrightError error);
  static FlagwrightProgramError missingCommand();

  Kind kind() const { return kind_; }
  // The command's name for missingSubcommand and unknownSubcommand; empty otherwise.
  const std::string& command() const { return command_; }
  // The word given for unknownCommand and unknownSubcommand; empty otherwise.
  const std::string& name() const { return name_; }
  // The wrapped parser error of parsingError.
  const std::optional<FlagwrightError>& parseError() const { return parse_error_; }

  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const FlagwrightProgramError& a, const FlagwrightProgramError& b) {
    return a.kind_ == b.kind_ && a.command_ == b.command_ && a.name_ == b.name_ &&
           a.parse_error_ == b.parse_error_;
  }

 private:
  FlagwrightProgramError(Kind kind, std::string command, std::string name,
                         std::optional<FlagwrightError> parse_error, std::string description);

  Kind kind_;
  std::string command_;
  std::string name_;
  std::optional<FlagwrightError> parse_error_;
  std::string description_;
};

class Program {
 public:
  // Top-level commands by name. Names are expected to be unique; should two
  // share one, the first is kept.
  explicit Program(const std::vector<CommandDescriptor>& descriptors);

  // `argv` is the whole argument list, program name first (already cut to its
  // last path component by the caller). Throws FlagwrightProgramError.
  CommandInvocation resolve(const std::vector<std::string>& argv) const;

  std::map<std::string, CommandDescriptor> descriptorLookup;

 private:
  // The walk down the subcommands; consumes command words from `arguments`
  // and extends `path`.
  static const CommandDescriptor& resolveDescriptor(const CommandDescriptor& descriptor,
                                                    std::vector<std::string>& arguments,
                                                    std::vector<std::string>& path);
};

}  // namespace flagwright
