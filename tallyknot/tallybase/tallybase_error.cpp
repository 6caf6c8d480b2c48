/*
 * Turns an error kind and what it carries into the sentence shown to the user. New errors come
 * from the named factories, since the constructor is private: each picks a kind and passes its
 * payload on, and the constructor has describe format the sentence once. After that the text is
 * only read, so what() can return a pointer without formatting anything.
 */
#include "tallybase/tallybase_error.hpp"

#include <fmt/format.h>

namespace tallybase {
namespace {

std::string describe(TallybaseError::Kind kind, const std::string& text,
                     const std::vector<std::string>& identifiers) {
  using Kind = TallybaseError::Kind;
  switch (kind) {
    case Kind::listNotFound:
      return fmt::format("List not found: \"{}\".", text);
    case Kind::reminderNotFound:
      return fmt::format("Reminder not found: \"{}\".", text);
    case Kind::ambiguousIdentifier:
      // Input "4A" with identifiers 4A1 and 4A2 gives: Identifier "4A" matches multiple reminders:
      // 4A1, 4A2.
      return fmt::format("Identifier \"{}\" matches multiple reminders: {}.", text,
                         fmt::join(identifiers, ", "));
    case Kind::invalidIdentifier:
      return fmt::format("Invalid identifier: \"{}\".", text);
    case Kind::invalidDate:
      return fmt::format("Invalid date: \"{}\".", text);
    case Kind::operationFailed:
      return text;
    case Kind::accessDenied:
      return "Reminders access denied. "
             "Run `tallyknot authorize` to trigger the prompt, then allow Terminal (or tallyknot) "
             "in System Settings > Privacy & Security > Reminders. "
             "If running over SSH, grant access on the Mac that runs the command.";
    case Kind::writeOnlyAccess:
      return "Reminders access is write-only. "
             "Switch to Full Access in System Settings > Privacy & Security > Reminders.";
  }
  // Reached only by a value outside the enumerators. As the switch has no default, a compiler can
  // warn when a new Kind lacks its case.
  return text;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// description_ must stay declared last, because describe reads the other three members after the
// parameters have been moved from.
TallybaseError::TallybaseError(Kind kind, std::string text, std::vector<std::string> identifiers)
    : kind_(kind),
      text_(std::move(text)),
      identifiers_(std::move(identifiers)),
      description_(describe(kind_, text_, identifiers_)) {}

TallybaseError TallybaseError::listNotFound(std::string name) {
  return {Kind::listNotFound, std::move(name)};
}
TallybaseError TallybaseError::reminderNotFound(std::string text) {
  return {Kind::reminderNotFound, std::move(text)};
}
TallybaseError TallybaseError::ambiguousIdentifier(std::string input,
                                                   std::vector<std::string> identifiers) {
  return {Kind::ambiguousIdentifier, std::move(input), std::move(identifiers)};
}
TallybaseError TallybaseError::invalidIdentifier(std::string input) {
  return {Kind::invalidIdentifier, std::move(input)};
}
TallybaseError TallybaseError::invalidDate(std::string input) {
  return {Kind::invalidDate, std::move(input)};
}
TallybaseError TallybaseError::operationFailed(std::string message) {
  return {Kind::operationFailed, std::move(message)};
}
TallybaseError TallybaseError::accessDenied() { return {Kind::accessDenied, {}}; }
TallybaseError TallybaseError::writeOnlyAccess() { return {Kind::writeOnlyAccess, {}}; }

}  // namespace tallybase
