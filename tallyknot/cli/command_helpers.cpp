/*
 * Turns option text into checked values for the commands. Lookup yields the text or nothing; the
 * date and priority parsers then return a typed value or throw an error that quotes what the user
 * typed. A separate exception type describes missing or invalid values by kind and name.
 */
#include "cli/command_helpers.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tallybase/date_parsing.hpp"
#include "tallybase/tallybase_error.hpp"
#include "tallybase/text.hpp"

namespace tallyknot {

using tallybase::ReminderPriority;
using tallybase::TallybaseError;

ParsedValuesError::ParsedValuesError(Kind kind, std::string name, std::string description)
    : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}

ParsedValuesError ParsedValuesError::missingOption(std::string name) {
  // The text is built first because the next line moves the name away.
  std::string description = fmt::format("Missing required option: --{}", name);
  return {Kind::missingOption, std::move(name), std::move(description)};
}

ParsedValuesError ParsedValuesError::invalidOption(std::string name) {
  std::string description = fmt::format("Invalid value for option: --{}", name);
  return {Kind::invalidOption, std::move(name), std::move(description)};
}

ParsedValuesError ParsedValuesError::missingArgument(std::string name) {
  std::string description = fmt::format("Missing required argument: {}", name);
  return {Kind::missingArgument, std::move(name), std::move(description)};
}

std::optional<std::string> option(const flagwright::ParsedValues& values,
                                  const std::string& label) {
  const auto it = values.options.find(label);
  if (it == values.options.end() || it->second.empty()) return std::nullopt;
  // A repeated option is not an error: with "--list A --list B" the result is B.
  return it->second.back();
}

tallybase::Instant CommandHelpers::parseDueDate(const std::string& text, tallybase::Instant now,
                                                const tallybase::Calendar& calendar) {
  if (auto date = tallybase::DateParsing::parseUser(text, now, calendar)) {
    // The store keeps the due date as a local time: its local year is what must fit.
    using namespace std::chrono;
    // The year can differ between zones: 23:30 UTC on 31 December is already the next year at
    // UTC+1.
    const year_month_day day{floor<days>(calendar.localTime(*date))};
    if (static_cast<int>(day.year()) <= tallybase::DateParsing::kLatestDueYear) return *date;
  }
  // Shared by text that does not parse and by dates past the latest year.
  throw TallybaseError::invalidDate(text);
}

ReminderPriority CommandHelpers::parsePriority(const std::string& text) {
  const std::string word = tallybase::text::lowercased(text);
  if (word == "none") return ReminderPriority::none;
  if (word == "low") return ReminderPriority::low;
  if (word == "medium" || word == "med") return ReminderPriority::medium;
  if (word == "high") return ReminderPriority::high;
  // Quotes the original text, not the lowercased word, so the user recognises the input.
  throw TallybaseError::operationFailed(
      fmt::format("Invalid priority: \"{}\" (use none|low|medium|high)", text));
}

}  // namespace tallyknot
