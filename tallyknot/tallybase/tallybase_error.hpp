#pragma once
// The library's one error type, and the error the platform layer (the store on disk)
// raises with its own description.

#include <exception>
#include <string>
#include <vector>

namespace tallybase {

class TallybaseError : public std::exception {
 public:
  enum class Kind {
    listNotFound,
    reminderNotFound,
    ambiguousIdentifier,
    invalidIdentifier,
    invalidDate,
    operationFailed,
    accessDenied,
    writeOnlyAccess,
  };

  static TallybaseError listNotFound(std::string name);
  static TallybaseError reminderNotFound(std::string text);
  static TallybaseError ambiguousIdentifier(std::string input, std::vector<std::string> identifiers);
  static TallybaseError invalidIdentifier(std::string input);
  static TallybaseError invalidDate(std::string input);
  static TallybaseError operationFailed(std::string message);
  static TallybaseError accessDenied();
  static TallybaseError writeOnlyAccess();

  Kind kind() const { return kind_; }
  // What the case carries: the name, identifier, input or message (empty for the
  // two access cases).
  const std::string& text() const { return text_; }
  // The matching identifiers of `ambiguousIdentifier` (empty otherwise).
  const std::vector<std::string>& identifiers() const { return identifiers_; }

  // The sentence for the user.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // Equal when the cases and what they carry are equal.
  bool operator==(const TallybaseError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && identifiers_ == other.identifiers_;
  }

 private:
  TallybaseError(Kind kind, std::string text, std::vector<std::string> identifiers = {});

  Kind kind_;
  std::string text_;
  std::vector<std::string> identifiers_;
  std::string description_;
};

// A failure of the reminders store itself (a file that cannot be written, the access
// prompt failing). Callers pass it on unchanged and print its description.
class PlatformError : public std::exception {
 public:
  explicit PlatformError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

}  // namespace tallybase
