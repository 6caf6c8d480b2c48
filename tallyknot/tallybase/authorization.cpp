/*
 * Translates the reminders permission between the enum, its raw text, its display text and the
 * platform's state. Values that fit no known case become denied, so an unrecognised state does not
 * pass isAuthorized.
 */
#include "tallybase/authorization.hpp"

#include <array>

namespace tallybase {
namespace {

using Status = RemindersAuthorizationStatus;

// The reverse lookup searches this list, so a status added to the enum must be added here too, or
// its raw text could not be read back.
constexpr std::array<Status, 5> kAllStatuses{Status::notDetermined, Status::restricted,
                                             Status::denied, Status::writeOnly,
                                             Status::fullAccess};

}  // namespace

std::string_view rawValue(RemindersAuthorizationStatus status) {
  switch (status) {
    case Status::notDetermined: return "not-determined";
    case Status::restricted: return "restricted";
    case Status::denied: return "denied";
    case Status::writeOnly: return "write-only";
    case Status::fullAccess: return "full-access";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Having no default
  // label lets compilers warn when a new case is not handled.
  return "denied";
}

std::string_view displayName(RemindersAuthorizationStatus status) {
  switch (status) {
    case Status::notDetermined: return "Not determined";
    case Status::restricted: return "Restricted";
    case Status::denied: return "Denied";
    case Status::writeOnly: return "Write-only";
    case Status::fullAccess: return "Full access";
  }
  return "Denied";
}

bool isAuthorized(RemindersAuthorizationStatus status) { return status == Status::fullAccess; }

std::optional<RemindersAuthorizationStatus> remindersAuthorizationStatusFromRawValue(
    std::string_view text) {
  for (const Status status : kAllStatuses) {
    // Comparing with rawValue keeps both directions on one set of texts. The match is exact:
    // "Denied" or " denied" gives no value.
    if (rawValue(status) == text) return status;
  }
  return std::nullopt;
}

RemindersAuthorizationStatus remindersAuthorizationStatusFromEventKitStatus(
    platform::AuthorizationState state) {
  using State = platform::AuthorizationState;
  switch (state) {
    case State::notDetermined: return Status::notDetermined;
    case State::restricted: return Status::restricted;
    case State::denied: return Status::denied;
    case State::fullAccess: return Status::fullAccess;
    case State::writeOnly: return Status::writeOnly;
    // After this step an unknown state can no longer be told apart from a real denial.
    case State::unknown: return Status::denied;
  }
  return Status::denied;
}

}  // namespace tallybase
