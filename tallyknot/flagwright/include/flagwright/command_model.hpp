#pragma once
// What a command accepts on its command line, how commands nest, and what a
// parse produced. Everything here is a plain value: copied on assignment and
// compared member by member.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace flagwright {

// One name under which an option or a flag is given, stored without dashes.
// Short names hold one user-perceived character (a grapheme cluster), which may
// take several bytes. The parser looks every kind up by its bare text alone.
struct FlagwrightName {
  // `short` and `long` are C++ keywords, hence the trailing underscores.
  enum class Kind { short_, long_, aliasShort, aliasLong };

  Kind kind = Kind::long_;
  std::string text;

  static FlagwrightName short_(std::string character) { return {Kind::short_, std::move(character)}; }
  static FlagwrightName long_(std::string name) { return {Kind::long_, std::move(name)}; }
  static FlagwrightName aliasShort(std::string character) {
    return {Kind::aliasShort, std::move(character)};
  }
  static FlagwrightName aliasLong(std::string name) { return {Kind::aliasLong, std::move(name)}; }

  bool isAlias() const { return kind == Kind::aliasShort || kind == Kind::aliasLong; }

  friend bool operator==(const FlagwrightName&, const FlagwrightName&) = default;
};

enum class OptionParsingStrategy {
  singleValue,     // exactly the next argument
  upToNextOption,  // the run of arguments that follows, possibly none
  remaining,       // every later argument, also those after "--"
};

struct OptionDefinition {
  std::string label;  // key in ParsedValues::options, independent of the names
  std::vector<FlagwrightName> names;
  std::optional<std::string> help;
  OptionParsingStrategy parsing = OptionParsingStrategy::singleValue;

  static OptionDefinition make(std::string label, std::vector<FlagwrightName> names,
                               std::optional<std::string> help, OptionParsingStrategy parsing) {
    return {std::move(label), std::move(names), std::move(help), parsing};
  }

  friend bool operator==(const OptionDefinition&, const OptionDefinition&) = default;
};

struct FlagDefinition {
  std::string label;  // the text stored in ParsedValues::flags
  std::vector<FlagwrightName> names;
  std::optional<std::string> help;

  static FlagDefinition make(std::string label, std::vector<FlagwrightName> names,
                             std::optional<std::string> help) {
    return {std::move(label), std::move(names), std::move(help)};
  }

  friend bool operator==(const FlagDefinition&, const FlagDefinition&) = default;
};

// Describes a positional argument for help output and the caller's own checks;
// the parser collects positional arguments without consulting these.
struct ArgumentDefinition {
  std::string label;
  std::optional<std::string> help;
  bool isOptional = false;

  static ArgumentDefinition make(std::string label, std::optional<std::string> help, bool isOptional) {
    return {std::move(label), std::move(help), isOptional};
  }

  friend bool operator==(const ArgumentDefinition&, const ArgumentDefinition&) = default;
};

struct CommandSignature {
  std::vector<ArgumentDefinition> arguments;
  std::vector<OptionDefinition> options;
  std::vector<FlagDefinition> flags;
  // Signatures contributed by option groups of a declarative command. The
  // parser never looks inside them; parse `flattened()` to include them.
  std::vector<CommandSignature> optionGroups;

  // Own arguments, options and flags, each followed by those of every group
  // (groups in order, nested groups depth first); no groups left.
  CommandSignature flattened() const;

  // A copy with the flags `verbose` and `jsonOutput` and the option `logLevel`
  // appended, without any duplicate check.
  CommandSignature withStandardRuntimeFlags() const;

  // The signature of a declarative command value; defined in
  // "flagwright/declarations.hpp", which must be included to call it.
  template <class Command>
  static CommandSignature describe(const Command& command);

  friend bool operator==(const CommandSignature&, const CommandSignature&) = default;
};

// One element of a signature: the vocabulary callers may use to talk about
// signature parts. Nothing in the module produces or takes it.
using CommandComponent =
    std::variant<ArgumentDefinition, OptionDefinition, FlagDefinition, CommandSignature>;

struct ParsedValues {
  std::vector<std::string> positional;  // in command-line order
  // Values per option label in the order given. A label can be present with an
  // empty list: the option was given but took no value.
  std::map<std::string, std::vector<std::string>> options;
  std::set<std::string> flags;  // labels of the flags given

  friend bool operator==(const ParsedValues&, const ParsedValues&) = default;
};

struct CommandDescriptor {
  std::string name;
  std::string abstract;
  std::optional<std::string> discussion;
  CommandSignature signature;
  std::vector<CommandDescriptor> subcommands;  // searched in this order
  std::optional<std::string> defaultSubcommandName;

  friend bool operator==(const CommandDescriptor&, const CommandDescriptor&) = default;
};

struct CommandInvocation {
  CommandDescriptor descriptor;  // the deepest command selected
  ParsedValues parsedValues;
  // Command words from the top-level command down to the selected one; a
  // default subcommand that was not typed is included all the same.
  std::vector<std::string> path;

  friend bool operator==(const CommandInvocation&, const CommandInvocation&) = default;
};

}  // namespace flagwright
