#pragma once
// The library's view of the permission to read and change reminders.

#include <optional>
#include <string_view>

#include "tallybase/event_store.hpp"

namespace tallybase {

// Declared in this order; only fullAccess counts as authorized.
enum class RemindersAuthorizationStatus { notDetermined, restricted, denied, writeOnly, fullAccess };

// "not-determined", "restricted", "denied", "write-only", "full-access".
std::string_view rawValue(RemindersAuthorizationStatus status);

// "Not determined", "Restricted", "Denied", "Write-only", "Full access".
std::string_view displayName(RemindersAuthorizationStatus status);

bool isAuthorized(RemindersAuthorizationStatus status);

// Exactly the five raw texts.
std::optional<RemindersAuthorizationStatus> remindersAuthorizationStatusFromRawValue(
    std::string_view text);

// The store's states map to the case of the same meaning; an unknown state is denied.
RemindersAuthorizationStatus remindersAuthorizationStatusFromEventKitStatus(
    platform::AuthorizationState state);

}  // namespace tallybase
