#pragma once
// Turns the argument list of one command into ParsedValues for its signature.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "flagwright/command_model.hpp"

namespace flagwright {

// The parse errors. Thrown by CommandParser::parse; `what()` is the description.
class FlagwrightError : public std::exception {
 public:
  enum class Kind { unknownOption, missingValue, unexpectedArgument, invalidValue };

  // `name` as reported, with its dashes ("-x", "--x").
  static FlagwrightError unknownOption(std::string name);
  // `option` as typed, without dashes.
  static FlagwrightError missingValue(std::string option);
  // The last two are part of the vocabulary; the parser never raises them.
  static FlagwrightError unexpectedArgument(std::string argument);
  static FlagwrightError invalidValue(std::string option, std::string value);

  Kind kind() const { return kind_; }
  // The name, option or argument text, by kind.
  const std::string& subject() const { return subject_; }
  // The value of `invalidValue`; empty otherwise.
  const std::string& value() const { return value_; }

  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const FlagwrightError& a, const FlagwrightError& b) {
    return a.kind_ == b.kind_ && a.subject_ == b.subject_ && a.value_ == b.value_;
  }

 private:
  FlagwrightError(Kind kind, std::string subject, std::string value, std::string description);

  Kind kind_;
  std::string subject_;
  std::string value_;
  std::string description_;
};

class CommandParser {
 public:
  explicit CommandParser(CommandSignature signature) : signature(std::move(signature)) {}

  // Reads only the signature's own options and flags (not its arguments or
  // option groups). Values stay text. Throws FlagwrightError; nothing partial
  // is returned.
  ParsedValues parse(const std::vector<std::string>& arguments) const;

  CommandSignature signature;
};

}  // namespace flagwright
