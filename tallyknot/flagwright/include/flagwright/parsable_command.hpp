#pragma once
// The interface of a declarative command type, its description record, and the
// two small result types commands use.
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace flagwright {

struct CommandDescription;
class ParsableCommand;

// A command type handled as a value, as lists of subcommands need it.
struct CommandType {
  std::type_index type;
  CommandDescription (*commandDescription)();

  template <class T>
    requires std::derived_from<T, ParsableCommand> && std::default_initializable<T>
  static CommandType of() {
    return {typeid(T), &T::commandDescription};
  }

  friend bool operator==(const CommandType& a, const CommandType& b) { return a.type == b.type; }
};

struct CommandUsageExample {
  std::string command;
  std::string description;

  friend bool operator==(const CommandUsageExample&, const CommandUsageExample&) = default;
};

// Fields left out of a designated initialiser are absent or empty.
struct CommandDescription {
  std::optional<std::string> commandName;
  std::string abstract;
  std::optional<std::string> discussion;
  std::optional<std::string> version;
  std::vector<CommandType> subcommands;
  std::optional<CommandType> defaultSubcommand;
  std::vector<CommandUsageExample> usageExamples;
  bool showHelpOnEmptyInvocation = false;

  friend bool operator==(const CommandDescription&, const CommandDescription&) = default;
};

// Base of a declarative command type: made without arguments, it may hide
// `commandDescription` with its own and override `run`, which reports failure
// by throwing.
class ParsableCommand {
 public:
  ParsableCommand() = default;
  ParsableCommand(const ParsableCommand&) = default;
  ParsableCommand(ParsableCommand&&) = default;
  ParsableCommand& operator=(const ParsableCommand&) = default;
  ParsableCommand& operator=(ParsableCommand&&) = default;
  virtual ~ParsableCommand() = default;

  static CommandDescription commandDescription() { return {}; }
  virtual void run() {}
};

struct MainActorCommandDescription {
  // Builds a description by calling `build` once.
  template <std::invocable Build>
  static CommandDescription describe(Build&& build) {
    return std::forward<Build>(build)();
  }
};

class ValidationError : public std::exception {
 public:
  explicit ValidationError(std::string message) : message(std::move(message)) {}

  const std::string& description() const { return message; }
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

class ExitCode : public std::exception {
 public:
  explicit ExitCode(std::int32_t raw_value)
      : raw_value_(raw_value), description_("ExitCode(" + std::to_string(raw_value) + ")") {}

  static const ExitCode success;
  static const ExitCode failure;

  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  std::int32_t rawValue() const { return raw_value_; }

  friend bool operator==(const ExitCode& a, const ExitCode& b) { return a.raw_value_ == b.raw_value_; }

 private:
  std::int32_t raw_value_;
  std::string description_;
};

inline const ExitCode ExitCode::success{0};
inline const ExitCode ExitCode::failure{1};

}  // namespace flagwright
