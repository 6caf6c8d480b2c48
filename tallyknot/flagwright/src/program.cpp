/*
 * Turns an argument list into the chosen command together with its parsed values. The resolve
 * method drops a leading program name, looks the next word up among the top-level descriptors,
 * then lets resolveDescriptor walk down the subcommand tree. That walk shortens the shared
 * argument list and extends the shared path as it goes, so what is left over is what the parser of
 * the command finally reached gets to see. Failures leave as FlagwrightProgramError, including the
 * FlagwrightError a parser throws, which is wrapped.
 */
#include "flagwright/program.hpp"

#include <fmt/format.h>

#include <utility>

#include "graphemes.hpp"

namespace flagwright {

FlagwrightProgramError::FlagwrightProgramError(Kind kind, std::string command, std::string name,
                                               std::optional<FlagwrightError> parse_error,
                                               std::string description)
    : kind_(kind),
      command_(std::move(command)),
      name_(std::move(name)),
      parse_error_(std::move(parse_error)),
      description_(std::move(description)) {}

FlagwrightProgramError FlagwrightProgramError::unknownCommand(std::string name) {
  // The text has to be built before the return moves the name away; formatting afterwards would
  // read a moved-from string.
  std::string description = fmt::format("Unknown command '{}'", name);
  return {Kind::unknownCommand, {}, std::move(name), std::nullopt, std::move(description)};
}

FlagwrightProgramError FlagwrightProgramError::missingSubcommand(std::string command) {
  std::string description = fmt::format("Command '{}' requires a subcommand", command);
  return {Kind::missingSubcommand, std::move(command), {}, std::nullopt, std::move(description)};
}

FlagwrightProgramError FlagwrightProgramError::unknownSubcommand(std::string command, std::string name) {
  std::string description = fmt::format("Unknown subcommand '{}' for command '{}'", name, command);
  return {Kind::unknownSubcommand, std::move(command), std::move(name), std::nullopt, std::move(description)};
}

FlagwrightProgramError FlagwrightProgramError::parsingError(FlagwrightError error) {
  // Taken before the error itself is moved into the result.
  std::string description = error.description();
  return {Kind::parsingError, {}, {}, std::move(error), std::move(description)};
}

FlagwrightProgramError FlagwrightProgramError::missingCommand() {
  return {Kind::missingCommand, {}, {}, std::nullopt, "No command specified"};
}

Program::Program(const std::vector<CommandDescriptor>& descriptors) {
  for (const CommandDescriptor& descriptor : descriptors) descriptorLookup.emplace(descriptor.name, descriptor);
}

CommandInvocation Program::resolve(const std::vector<std::string>& argv) const {
  std::vector<std::string> arguments = argv;
  // A suffix test, so both "glassmoth" and "/usr/bin/glassmoth" are dropped. Only the first word
  // is examined, and a list without the program name works as it stands. If nothing else was
  // given, the list is now empty and counts as a missing command.
  if (!arguments.empty() && arguments.front().ends_with("glassmoth")) arguments.erase(arguments.begin());
  if (arguments.empty()) throw FlagwrightProgramError::missingCommand();

  auto found = descriptorLookup.find(arguments.front());
  if (found == descriptorLookup.end()) throw FlagwrightProgramError::unknownCommand(arguments.front());
  // Removed only after the lookup, because the unknownCommand error above still needs the word.
  arguments.erase(arguments.begin());
  std::vector<std::string> path{found->first};

  // Runs outside the try block: its errors already have the program error type and need no
  // wrapping.
  const CommandDescriptor& selected = resolveDescriptor(found->second, arguments, path);
  try {
    ParsedValues values = CommandParser(selected.signature).parse(arguments);
    return CommandInvocation{selected, std::move(values), std::move(path)};
  } catch (const FlagwrightError& error) {
    throw FlagwrightProgramError::parsingError(error);
  }
}

const CommandDescriptor& Program::resolveDescriptor(const CommandDescriptor& descriptor,
                                                    std::vector<std::string>& arguments,
                                                    std::vector<std::string>& path) {
  // End of the recursion: a command without subcommands keeps the remaining words for its own
  // parser.
  if (descriptor.subcommands.empty()) return descriptor;

  // A command with subcommands takes no positional arguments of its own: a
  // first word that is not an option must name a subcommand.
  if (!arguments.empty() && !detail::starts_with_dash(arguments.front())) {
    for (const CommandDescriptor& subcommand : descriptor.subcommands) {
      // The first subcommand with the name wins. For a command "list" given {"add", "x"}, a match
      // on "add" leaves {"x"} and makes the path {"list", "add"} before the search goes one level
      // deeper.
      if (subcommand.name != arguments.front()) continue;
      arguments.erase(arguments.begin());
      path.push_back(subcommand.name);
      return resolveDescriptor(subcommand, arguments, path);
    }
    throw FlagwrightProgramError::unknownSubcommand(descriptor.name, arguments.front());
  }

  // Reached when no words remain or the next one is an option. That option stays in the arguments,
  // so the default subcommand's parser receives it. A default name that matches no subcommand
  // falls through to the missingSubcommand error.
  if (descriptor.defaultSubcommandName) {
    for (const CommandDescriptor& subcommand : descriptor.subcommands) {
      if (subcommand.name != *descriptor.defaultSubcommandName) continue;
      path.push_back(subcommand.name);
      return resolveDescriptor(subcommand, arguments, path);
    }
  }
  throw FlagwrightProgramError::missingSubcommand(descriptor.name);
}

}  // namespace flagwright
