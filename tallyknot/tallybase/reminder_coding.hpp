#pragma once
// JSON form of the records (nlohmann-json's to_json/from_json, so `json j = item;`
// and `j.get<ReminderItem>()` work). Dates are ISO 8601 UTC texts with whole seconds
// ("2026-01-04T09:00:00Z"); absent optional fields are left out, never null.
// Decoding throws nlohmann::json::exception on a missing required key, a wrong type,
// an unknown priority or status text, or a date that is not ISO 8601.

#include <nlohmann/json_fwd.hpp>

#include "tallybase/authorization.hpp"
#include "tallybase/reminder_records.hpp"

namespace tallybase {

void to_json(nlohmann::json& json, ReminderPriority priority);
void from_json(const nlohmann::json& json, ReminderPriority& priority);

void to_json(nlohmann::json& json, RemindersAuthorizationStatus status);
void from_json(const nlohmann::json& json, RemindersAuthorizationStatus& status);

void to_json(nlohmann::json& json, const ReminderList& list);
void from_json(const nlohmann::json& json, ReminderList& list);

void to_json(nlohmann::json& json, const ReminderItem& item);
void from_json(const nlohmann::json& json, ReminderItem& item);

}  // namespace tallybase
