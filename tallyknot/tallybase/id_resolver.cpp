/*
 * Turns input strings into reminders, each being either a 1-based position in the sorted list or a
 * case-insensitive prefix of an identifier. Inputs are resolved in order against one sorted copy,
 * and results keep that order, repeats included. The first input that fails throws, so a caller
 * gets all of its reminders or none.
 */
#include "tallybase/id_resolver.hpp"

#include <charconv>
#include <optional>

#include "tallybase/reminder_filtering.hpp"
#include "tallybase/tallybase_error.hpp"
#include "tallybase/text.hpp"

namespace tallybase {
namespace {

// ASCII digits with an optional sign, within the signed 64-bit range.
std::optional<long long> decimalInteger(const std::string& input) {
  std::size_t start = 0;
  if (!input.empty() && (input[0] == '+' || input[0] == '-')) start = 1;
  // Rejects an empty input as well as a lone sign, which also makes reading input[0] below valid.
  if (start == input.size()) return std::nullopt;
  for (std::size_t i = start; i < input.size(); ++i) {
    if (input[i] < '0' || input[i] > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const char* first = input.data() + (input[0] == '+' ? 1 : 0);
  const char* last = input.data() + input.size();
  long long value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Digits beyond the 64-bit range give no number, so resolveOne goes on to treat them as a
  // prefix.
  if (error != std::errc{} || end != last) return std::nullopt;
  return value;
}

ReminderItem resolveOne(const std::string& rawInput, const std::vector<ReminderItem>& sorted) {
  const std::string input = text::trimmed(rawInput);
  if (const auto index = decimalInteger(input)) {
    // With three reminders, 1 to 3 are accepted while 0, 4 and -1 throw. A number in 64-bit range
    // is not tried as a prefix, even if an identifier starts with those digits.
    if (*index < 1 || *index > static_cast<long long>(sorted.size())) {
      throw TallybaseError::invalidIdentifier(input);
    }
    return sorted[static_cast<std::size_t>(*index - 1)];
  }
  if (text::graphemeCount(input) < static_cast<std::size_t>(IDResolver::minimumPrefixLength)) {
    throw TallybaseError::invalidIdentifier(input);
  }
  const std::string prefix = text::lowercased(input);
  std::vector<const ReminderItem*> matches;
  for (const ReminderItem& item : sorted) {
    if (text::lowercased(item.id).starts_with(prefix)) matches.push_back(&item);
  }
  if (matches.empty()) throw TallybaseError::reminderNotFound(input);
  // Guessing between several matches could change the wrong reminder, so all matching identifiers
  // are reported instead.
  if (matches.size() > 1) {
    std::vector<std::string> ids;
    for (const ReminderItem* item : matches) ids.push_back(item->id);
    throw TallybaseError::ambiguousIdentifier(input, std::move(ids));
  }
  return *matches.front();
}

}  // namespace

std::vector<ReminderItem> IDResolver::resolve(const std::vector<std::string>& inputs,
                                              const std::vector<ReminderItem>& from) {
  if (inputs.empty()) return {};
  const std::vector<ReminderItem> sorted = ReminderFiltering::sort(from);
  std::vector<ReminderItem> resolved;
  resolved.reserve(inputs.size());
  for (const std::string& input : inputs) resolved.push_back(resolveOne(input, sorted));
  return resolved;
}

}  // namespace tallybase
