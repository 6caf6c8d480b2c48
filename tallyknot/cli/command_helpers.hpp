#pragma once
// Reading and checking option values: the parser keeps everything as text.

#include <exception>
#include <optional>
#include <string>

#include "flagwright/command_model.hpp"
#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"
#include "tallybase/reminder_records.hpp"

namespace tallyknot {

class ParsedValuesError : public std::exception {
 public:
  enum class Kind { missingOption, invalidOption, missingArgument };

  static ParsedValuesError missingOption(std::string name);
  static ParsedValuesError invalidOption(std::string name);
  static ParsedValuesError missingArgument(std::string name);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const ParsedValuesError& other) const {
    return kind_ == other.kind_ && name_ == other.name_;
  }

 private:
  ParsedValuesError(Kind kind, std::string name, std::string description);

  Kind kind_;
  std::string name_;
  std::string description_;
};

// The last value given for the option, or none (also when the option was given
// without any value).
std::optional<std::string> option(const flagwright::ParsedValues& values, const std::string& label);

namespace CommandHelpers {

// A date the user typed, or TallybaseError::invalidDate with the text as typed.
tallybase::Instant parseDueDate(const std::string& text, tallybase::Instant now,
                                const tallybase::Calendar& calendar);

// none, low, medium or med, high, in any letter case but without blanks around;
// anything else fails with the invalid-priority text.
tallybase::ReminderPriority parsePriority(const std::string& text);

}  // namespace CommandHelpers
}  // namespace tallyknot
