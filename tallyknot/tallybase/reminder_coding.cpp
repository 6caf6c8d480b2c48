/*
 * Maps the records and their enums to and from JSON through the overloads that nlohmann-json finds
 * by argument lookup. Enums travel as their raw texts and dates as text through the functions of
 * instant.hpp. Bad content is reported with the library's own exception type, so a caller catches
 * one family of errors for both malformed structure and unknown values.
 */
#include "tallybase/reminder_coding.hpp"

#include <nlohmann/json.hpp>

namespace tallybase {
namespace {

using nlohmann::json;

[[noreturn]] void decodingFailed(const std::string& message) {
  throw json::other_error::create(501, message, nullptr);
}

// A value that is not a string already throws in get; key serves only to name the field in the
// message.
Instant decodeDate(const json& value, const char* key) {
  const auto instant = parseInternetDateTime(value.get<std::string>());
  if (!instant) decodingFailed(std::string{"not an ISO 8601 date in \""} + key + "\"");
  return *instant;
}

// A key that may be missing or null.
const json* optionalMember(const json& object, const char* key) {
  // The returned pointer refers into object and is valid only while that stays alive and
  // unchanged.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

void to_json(json& j, ReminderPriority priority) { j = std::string{rawValue(priority)}; }

// The target is assigned last, so a failed decode leaves it as it was.
void from_json(const json& j, ReminderPriority& priority) {
  const auto parsed = reminderPriorityFromRawValue(j.get<std::string>());
  if (!parsed) decodingFailed("unknown priority \"" + j.get<std::string>() + "\"");
  priority = *parsed;
}

void to_json(json& j, RemindersAuthorizationStatus status) { j = std::string{rawValue(status)}; }

void from_json(const json& j, RemindersAuthorizationStatus& status) {
  const auto parsed = remindersAuthorizationStatusFromRawValue(j.get<std::string>());
  if (!parsed) decodingFailed("unknown authorization status \"" + j.get<std::string>() + "\"");
  status = *parsed;
}

void to_json(json& j, const ReminderList& list) {
  j = json{{"id", list.id}, {"title", list.title}};
}

void from_json(const json& j, ReminderList& list) {
  list.id = j.at("id").get<std::string>();
  list.title = j.at("title").get<std::string>();
}

void to_json(json& j, const ReminderItem& item) {
  j = json::object();
  j["id"] = item.id;
  j["title"] = item.title;
  if (item.notes) j["notes"] = *item.notes;
  j["isCompleted"] = item.isCompleted;
  // Fractions of a second are lost here: an instant at 09:00:00.750 reads back as 09:00:00.
  if (item.completionDate) j["completionDate"] = formatISO8601(*item.completionDate);
  j["priority"] = item.priority;
  if (item.dueDate) j["dueDate"] = formatISO8601(*item.dueDate);
  j["listID"] = item.listID;
  j["listName"] = item.listName;
}

void from_json(const json& j, ReminderItem& item) {
  // Decoding fills a local record and moves it over at the end, so an exception halfway leaves
  // item untouched.
  ReminderItem decoded;
  decoded.id = j.at("id").get<std::string>();
  decoded.title = j.at("title").get<std::string>();
  if (const json* notes = optionalMember(j, "notes")) decoded.notes = notes->get<std::string>();
  decoded.isCompleted = j.at("isCompleted").get<bool>();
  if (const json* date = optionalMember(j, "completionDate")) {
    decoded.completionDate = decodeDate(*date, "completionDate");
  }
  decoded.priority = j.at("priority").get<ReminderPriority>();
  if (const json* date = optionalMember(j, "dueDate")) decoded.dueDate = decodeDate(*date, "dueDate");
  decoded.listID = j.at("listID").get<std::string>();
  decoded.listName = j.at("listName").get<std::string>();
  item = std::move(decoded);
}

}  // namespace tallybase
