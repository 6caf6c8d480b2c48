#include "tallybase/folder_event_store.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "tallybase/ical_reminder.hpp"
#include "tallybase/store_files.hpp"
#include "tallybase/tallybase_error.hpp"
#include "tallybase/text.hpp"

namespace tallybase::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using detail::EntryKind;
using detail::ReminderFile;

constexpr std::string_view kSaveList = "Could not save list";
constexpr std::string_view kRemoveList = "Could not remove list";
constexpr std::string_view kSaveReminder = "Could not save reminder";
constexpr std::string_view kRemoveReminder = "Could not remove reminder";
constexpr std::string_view kSaveSettings = "Could not save reminders settings";
constexpr std::string_view kDefaultListTitle = "Reminders";
constexpr std::string_view kLocalSource = "local";

fs::path settingsPath(const fs::path& root) { return root / "settings.json"; }

// Settings for reading: anything unreadable counts as no settings.
json readSettingsLenient(const fs::path& root) {
  if (root.empty()) return json::object();
  const auto bytes = detail::readFileIfPresent(settingsPath(root));
  if (!bytes) return json::object();
  json settings = json::parse(*bytes, nullptr, false);
  return settings.is_object() ? settings : json::object();
}

// Settings for changing: a damaged file stops the change rather than being replaced.
json readSettingsStrict(const fs::path& root) {
  const fs::path path = settingsPath(root);
  const auto bytes = detail::readFileIfPresent(path);
  if (!bytes) {
    const int error = errno;
    std::error_code ignored;
    if (const fs::file_status kind = fs::status(path, ignored); fs::exists(kind)) {
      const bool special = !fs::is_regular_file(kind) && !fs::is_directory(kind);
      throw PlatformError(fmt::format("Could not read reminders settings: {}: {}", path.string(),
                                      special ? detail::kNotRegularFile : std::strerror(error)));
    }
    return json::object();
  }
  json settings = json::parse(*bytes, nullptr, false);
  if (!settings.is_object()) {
    throw PlatformError(fmt::format(
        "Could not read reminders settings: {}: not a JSON object; fix or remove the file",
        path.string()));
  }
  return settings;
}

void writeSettings(const fs::path& root, json settings) {
  if (!settings.contains("version")) settings["version"] = 1;
  detail::writeFileAtomically(settingsPath(root), settings.dump(2) + "\n", kSaveSettings);
}

std::optional<std::string> stringSetting(const json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void requireRoot(const fs::path& root) {
  if (root.empty()) {
    throw PlatformError(
        "Could not locate the reminders store: set TALLYKNOT_STORE or HOME");
  }
}

std::string readTitle(const fs::path& folder, const std::string& fallback) {
  auto bytes = detail::readFileIfPresent(folder / "displayname");
  if (!bytes) return fallback;
  // Hand-written files usually end in a line break that is not part of the title.
  if (!bytes->empty() && bytes->back() == '\n') bytes->pop_back();
  if (!bytes->empty() && bytes->back() == '\r') bytes->pop_back();
  return text::repairUtf8(*bytes);
}

// Identifiers of reminders may hold escaped characters in the file, or bytes that
// were repaired on reading; those cannot be found by a plain text search and skip the
// shortcut below.
bool searchable(const std::string& identifier) {
  return identifier.find_first_of(",;\\\r\n") == std::string::npos &&
         identifier.find("\xEF\xBF\xBD") == std::string::npos;
}

bool mayHoldIdentifier(const std::string& bytes, const std::string& identifier) {
  if (!searchable(identifier)) return true;
  if (bytes.find(identifier) != std::string::npos) return true;
  return detail::unfold(bytes).find(identifier) != std::string::npos;
}

bool isIcsName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0;
}

}  // namespace

struct FolderEventStore::ListEntry {
  ReminderCalendar calendar;
  std::optional<long long> sequence;
};

struct FolderEventStore::LocatedItem {
  fs::path path;
  ReminderFile file;
  ReminderCalendar calendar;
};

FolderEventStore::FolderEventStore(fs::path root, std::chrono::milliseconds lockWait)
    : root_(std::move(root)), lockWait_(lockWait) {}

fs::path FolderEventStore::configuredLocation() {
  const auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  if (const std::string store = variable("TALLYKNOT_STORE"); !store.empty()) return store;
  if (const fs::path data = variable("XDG_DATA_HOME"); data.is_absolute()) {
    return data / "tallyknot";
  }
  std::string home = variable("HOME");
  if (home.empty()) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return fs::path{home} / ".local" / "share" / "tallyknot";
}

fs::path FolderEventStore::listsFolder() const { return root_ / "lists"; }

fs::path FolderEventStore::listFolder(const std::string& calendarIdentifier) const {
  // Identifiers come from folder names this store listed; anything that could leave
  // the lists folder is refused all the same.
  if (calendarIdentifier.empty() || calendarIdentifier.front() == '.' ||
      calendarIdentifier.find_first_of(std::string_view{"/\0", 2}) != std::string::npos) {
    throw PlatformError(fmt::format("Unknown list identifier: {}", calendarIdentifier));
  }
  return listsFolder() / calendarIdentifier;
}

std::vector<FolderEventStore::ListEntry> FolderEventStore::readLists() const {
  std::vector<ListEntry> lists;
  if (root_.empty()) return lists;
  for (const std::string& name : detail::entryNames(listsFolder(), EntryKind::directory)) {
    const fs::path folder = listsFolder() / name;
    ListEntry entry;
    entry.calendar.calendarIdentifier = name;
    entry.calendar.title = readTitle(folder, name);
    if (const auto bytes = detail::readFileIfPresent(folder / "list.json")) {
      const json info = json::parse(*bytes, nullptr, false);
      if (info.is_object()) {
        if (const auto it = info.find("sequence"); it != info.end() && it->is_number_integer()) {
          entry.sequence = it->get<long long>();
        }
        entry.calendar.source = stringSetting(info, "sourceID");
        if (const auto it = info.find("allowsContentModifications");
            it != info.end() && it->is_boolean()) {
          entry.calendar.allowsContentModifications = it->get<bool>();
        }
      }
    }
    lists.push_back(std::move(entry));
  }
  // Names are already sorted, so lists without an order keep the order of their names.
  std::stable_sort(lists.begin(), lists.end(), [](const ListEntry& a, const ListEntry& b) {
    if (a.sequence.has_value() != b.sequence.has_value()) return a.sequence.has_value();
    return a.sequence.value_or(0) < b.sequence.value_or(0);
  });
  return lists;
}

AuthorizationState FolderEventStore::authorizationStatus() {
  const auto value = stringSetting(readSettingsLenient(root_), "authorization");
  if (!value || *value == "not-determined") return AuthorizationState::notDetermined;
  if (*value == "restricted") return AuthorizationState::restricted;
  if (*value == "denied") return AuthorizationState::denied;
  if (*value == "full-access") return AuthorizationState::fullAccess;
  if (*value == "write-only") return AuthorizationState::writeOnly;
  return AuthorizationState::unknown;
}

bool FolderEventStore::requestFullAccessToReminders() {
  requireRoot(root_);
  const detail::StoreLock lock{root_, kSaveSettings, lockWait_};
  json settings = readSettingsStrict(root_);
  // The prompt's answer is a setting of the store: there is no system dialog here,
  // and the folder's permissions are what actually keep others out.
  const std::string answer = stringSetting(settings, "accessPromptAnswer").value_or("grant");
  if (answer == "error") throw PlatformError("Reminders access request failed.");
  const bool granted = answer == "grant";
  settings["authorization"] = granted ? "full-access" : "denied";
  writeSettings(root_, std::move(settings));
  return granted;
}

std::vector<ReminderCalendar> FolderEventStore::calendars() {
  std::vector<ReminderCalendar> calendars;
  for (ListEntry& entry : readLists()) calendars.push_back(std::move(entry.calendar));
  return calendars;
}

std::optional<ReminderCalendar> FolderEventStore::defaultCalendarForNewReminders() {
  const auto pick = [this](std::vector<ListEntry> lists) -> std::optional<ReminderCalendar> {
    if (lists.empty()) return std::nullopt;
    const auto defaultID = stringSetting(readSettingsLenient(root_), "defaultListID");
    for (ListEntry& entry : lists) {
      if (defaultID && entry.calendar.calendarIdentifier == *defaultID) {
        return std::move(entry.calendar);
      }
    }
    return std::move(lists.front().calendar);
  };
  if (auto found = pick(readLists())) return found;
  // There is always a list for new reminders: an empty store gets one first. A
  // store that cannot make one says why, rather than having no default list.
  requireRoot(root_);
  const detail::StoreLock lock{root_, kSaveList, lockWait_};
  clearLeftoversLocked();
  if (auto found = pick(readLists())) return found;
  ReminderCalendar calendar;
  calendar.title = kDefaultListTitle;
  calendar.source = std::string{kLocalSource};
  createCalendarLocked(calendar);
  json settings = readSettingsStrict(root_);
  settings["defaultListID"] = calendar.calendarIdentifier;
  writeSettings(root_, std::move(settings));
  return calendar;
}

ReminderCalendar FolderEventStore::newCalendar() { return ReminderCalendar{}; }

long long FolderEventStore::takeSequence() {
  json settings = readSettingsStrict(root_);
  long long sequence = 1;
  if (const auto it = settings.find("nextSequence");
      it != settings.end() && it->is_number_integer() && it->get<long long>() >= 1) {
    sequence = it->get<long long>();
  }
  settings["nextSequence"] = sequence + 1;
  writeSettings(root_, std::move(settings));
  return sequence;
}

// What a run stopped half-way through making or removing a list left behind:
// hidden folders nobody reads (a removed list's reminders among them). Under the
// lock no other run is using one. Once per store: leftovers are earlier runs',
// and a bulk change (many deletions) would otherwise read every list each time.
void FolderEventStore::clearLeftoversLocked() {
  if (leftoversCleared_) return;
  leftoversCleared_ = true;
  for (const auto& [folder, prefix] : {std::pair{root_, ".trash-"}, std::pair{listsFolder(), ".new-"}}) {
    std::error_code error;
    for (fs::directory_iterator it{folder, error}, end; !error && it != end; it.increment(error)) {
      std::error_code kind;
      if (!it->path().filename().string().starts_with(prefix) || !fs::is_directory(it->symlink_status(kind))) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  // And the temporary files of writes stopped before their rename (".<name>.tmp"
  // beside the file they were to replace): no other run writes one while we hold
  // the lock.
  std::vector<fs::path> folders{root_};
  std::error_code error;
  for (fs::directory_iterator it{listsFolder(), error}, end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (fs::is_directory(it->symlink_status(kind))) folders.push_back(it->path());
  }
  // Only the names this store's writes give them: a hidden file of the user's
  // (or of a sync program) stays.
  const auto ofOurWrites = [](const std::string& name) {
    if (name == ".settings.json.tmp" || name == ".displayname.tmp" || name == ".list.json.tmp") return true;
    constexpr std::string_view kReminderTemp = ".ics.tmp";
    return name.size() > 1 + kReminderTemp.size() && name.starts_with('.') && name.ends_with(kReminderTemp) &&
           detail::isUppercaseUUID(name.substr(1, name.size() - 1 - kReminderTemp.size()));
  };
  for (const fs::path& folder : folders) {
    std::error_code listed;
    for (fs::directory_iterator it{folder, listed}, end; !listed && it != end; it.increment(listed)) {
      const std::string name = it->path().filename().string();
      std::error_code kind;
      if (!ofOurWrites(name) || !fs::is_regular_file(it->symlink_status(kind))) continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

void FolderEventStore::createCalendarLocked(ReminderCalendar& calendar) {
  const fs::path lists = listsFolder();
  detail::ensureDirectory(lists, kSaveList);
  const long long sequence = takeSequence();
  const std::string id = detail::newUppercaseUUID();
  // Built aside under a hidden name and renamed into place, so a list never appears
  // half made.
  const fs::path staging = lists / (".new-" + id);
  if (::mkdir(staging.c_str(), 0700) != 0) {
    throw PlatformError(
        fmt::format("{}: {}: {}", kSaveList, staging.string(), std::strerror(errno)));
  }
  try {
    json info{{"sequence", sequence}, {"allowsContentModifications", true}};
    if (calendar.source) info["sourceID"] = *calendar.source;
    detail::writeFileAtomically(staging / "displayname", calendar.title, kSaveList);
    detail::writeFileAtomically(staging / "list.json", info.dump(2) + "\n", kSaveList);
    if (::rename(staging.c_str(), (lists / id).c_str()) != 0) {
      throw PlatformError(
          fmt::format("{}: {}: {}", kSaveList, (lists / id).string(), std::strerror(errno)));
    }
    detail::syncDirectory(lists, kSaveList);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  calendar.calendarIdentifier = id;
  calendar.allowsContentModifications = true;
}

void FolderEventStore::saveCalendar(ReminderCalendar& calendar, bool /*commit: always durable*/) {
  requireRoot(root_);
  const detail::StoreLock lock{root_, kSaveList, lockWait_};
  clearLeftoversLocked();
  if (calendar.calendarIdentifier.empty()) {
    createCalendarLocked(calendar);
    return;
  }
  const fs::path folder = listFolder(calendar.calendarIdentifier);
  if (!fs::is_directory(folder)) {
    throw PlatformError(fmt::format("{}: {}: {}", kSaveList, folder.string(), std::strerror(ENOENT)));
  }
  detail::writeFileAtomically(folder / "displayname", calendar.title, kSaveList);
}

void FolderEventStore::removeCalendar(const ReminderCalendar& calendar, bool /*commit*/) {
  requireRoot(root_);
  const detail::StoreLock lock{root_, kRemoveList, lockWait_};
  clearLeftoversLocked();
  const fs::path folder = listFolder(calendar.calendarIdentifier);
  if (!fs::is_directory(folder)) {
    throw PlatformError(
        fmt::format("{}: {}: {}", kRemoveList, folder.string(), std::strerror(ENOENT)));
  }
  // One rename takes the list and its reminders out of sight at once; the files are
  // cleared away afterwards.
  const fs::path trash = root_ / (".trash-" + detail::newUppercaseUUID());
  if (::rename(folder.c_str(), trash.c_str()) != 0) {
    throw PlatformError(
        fmt::format("{}: {}: {}", kRemoveList, folder.string(), std::strerror(errno)));
  }
  detail::syncDirectory(listsFolder(), kRemoveList);
  std::error_code ignored;
  fs::remove_all(trash, ignored);
}

std::vector<Reminder> FolderEventStore::fetchReminders(
    const std::vector<ReminderCalendar>& calendars) {
  std::vector<Reminder> reminders;
  if (root_.empty()) return reminders;
  std::unordered_set<std::string> seen;
  for (const ReminderCalendar& calendar : calendars) {
    const fs::path folder = listFolder(calendar.calendarIdentifier);
    struct Found {
      detail::ReminderOrder order;
      Reminder reminder;
      fs::path path;
    };
    std::vector<Found> found;
    for (const std::string& name : detail::entryNames(folder, EntryKind::regularFile)) {
      if (!isIcsName(name)) continue;
      const auto bytes = detail::readFileIfPresent(folder / name);
      if (!bytes) continue;
      const auto file = ReminderFile::parse(*bytes);
      // Files of other applications that are not reminders, or not readable at all,
      // are simply not part of the list.
      if (!file || !file->isReminder()) continue;
      found.push_back(Found{file->order(), file->reminder(calendar), folder / name});
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.order < b.order; });
    for (Found& entry : found) {
      // Two files with one identifier: the first in store order stands for it.
      if (seen.insert(entry.reminder.calendarItemIdentifier).second) {
        known_.insert_or_assign(entry.reminder.calendarItemIdentifier, std::move(entry.path));
        handedOut_.insert_or_assign(entry.reminder.calendarItemIdentifier, entry.reminder);
        reminders.push_back(std::move(entry.reminder));
      }
    }
  }
  return reminders;
}

Reminder FolderEventStore::newReminder() { return Reminder{}; }

std::optional<FolderEventStore::LocatedItem> FolderEventStore::locateKnown(
    const std::string& identifier) const {
  const auto it = known_.find(identifier);
  if (it == known_.end()) return std::nullopt;
  const fs::path path = it->second;
  known_.erase(it);  // put back below only while it still holds
  const auto bytes = detail::readFileIfPresent(path);
  if (!bytes) return std::nullopt;
  auto file = ReminderFile::parse(*bytes);
  if (!file || file->uid() != identifier) return std::nullopt;
  const std::string listID = path.parent_path().filename().string();
  for (const ListEntry& list : readLists()) {
    if (list.calendar.calendarIdentifier != listID) continue;
    known_.emplace(identifier, path);
    return LocatedItem{path, std::move(*file), list.calendar};
  }
  return std::nullopt;
}

std::optional<FolderEventStore::LocatedItem> FolderEventStore::locate(
    const std::string& identifier) const {
  if (identifier.empty()) return std::nullopt;
  if (auto known = locateKnown(identifier)) return known;
  for (const ListEntry& list : readLists()) {
    const fs::path folder = listsFolder() / list.calendar.calendarIdentifier;
    std::optional<LocatedItem> best;
    std::optional<detail::ReminderOrder> bestOrder;
    for (const std::string& name : detail::entryNames(folder, EntryKind::regularFile)) {
      if (!isIcsName(name)) continue;
      const auto bytes = detail::readFileIfPresent(folder / name);
      if (!bytes || !mayHoldIdentifier(*bytes, identifier)) continue;
      auto file = ReminderFile::parse(*bytes);
      if (!file || file->uid() != identifier) continue;
      const auto order = file->order();
      if (bestOrder && !(order < *bestOrder)) continue;
      bestOrder = order;
      best = LocatedItem{folder / name, std::move(*file), list.calendar};
    }
    if (best) {
      known_.insert_or_assign(identifier, best->path);
      return best;
    }
  }
  return std::nullopt;
}

std::optional<CalendarItem> FolderEventStore::calendarItemWithIdentifier(
    const std::string& identifier) {
  auto located = locate(identifier);
  if (!located) return std::nullopt;
  CalendarItem item;
  item.isReminder = located->file.isReminder();
  if (item.isReminder) {
    item.reminder = located->file.reminder(located->calendar);
    handedOut_.insert_or_assign(identifier, item.reminder);
  }
  return item;
}

void FolderEventStore::saveReminder(Reminder& reminder, bool /*commit: always durable*/) {
  requireRoot(root_);
  // iCalendar texts know one line break; store them as they will read back.
  if (reminder.title) reminder.title = text::singleLineBreaks(*reminder.title);
  if (reminder.notes) reminder.notes = text::singleLineBreaks(*reminder.notes);
  const detail::StoreLock lock{root_, kSaveReminder, lockWait_};
  clearLeftoversLocked();
  if (reminder.calendarItemIdentifier.empty()) {
    createReminderLocked(reminder);
  } else {
    changeReminderLocked(reminder);
  }
}

void FolderEventStore::createReminderLocked(Reminder& reminder) {
  const fs::path folder = listFolder(reminder.calendar.calendarIdentifier);
  if (!fs::is_directory(folder)) {
    throw PlatformError(
        fmt::format("{}: {}: {}", kSaveReminder, folder.string(), std::strerror(ENOENT)));
  }
  const long long sequence = takeSequence();
  const std::string uid = detail::newUppercaseUUID();
  const Instant now = currentInstant();
  ReminderFile file = ReminderFile::create(uid, sequence, now);
  Reminder saved = reminder;
  saved.calendarItemIdentifier = uid;
  file.apply(file.reminder(reminder.calendar), saved, now);
  detail::writeFileAtomically(folder / (uid + ".ics"), file.serialize(), kSaveReminder);
  known_.insert_or_assign(uid, folder / (uid + ".ics"));
  reminder.calendarItemIdentifier = uid;
  reminder.assigned = 0;
  handedOut_.insert_or_assign(uid, reminder);
}

void FolderEventStore::changeReminderLocked(Reminder& reminder) {
  auto located = locate(reminder.calendarItemIdentifier);
  if (!located || !located->file.isReminder()) {
    throw PlatformError(fmt::format("{}: {}: it no longer exists", kSaveReminder,
                                    reminder.calendarItemIdentifier));
  }
  if (located->file.hasUnreadableLines()) {
    // Rewriting would drop the lines the parser skipped.
    throw PlatformError(fmt::format(
        "{}: {}: the file has lines that cannot be read, so it was left unchanged", kSaveReminder,
        located->path.string()));
  }
  const Instant now = currentInstant();
  const Reminder current = located->file.reminder(located->calendar);
  // What the caller changed since it was handed the reminder, or set on
  // purpose (to any value, the one it had included), put on the reminder as
  // the file holds it now: a change another run made meanwhile (under the
  // same lock, after our read) to a field this caller left alone is not undone.
  Reminder after = reminder;
  if (const auto read = handedOut_.find(reminder.calendarItemIdentifier); read != handedOut_.end()) {
    const Reminder& base = read->second;
    const auto take = [&](unsigned field, bool changed) { return changed || (reminder.assigned & field) != 0; };
    after = current;
    if (take(Reminder::kTitle, reminder.title != base.title)) after.title = reminder.title;
    if (take(Reminder::kNotes, reminder.notes != base.notes)) after.notes = reminder.notes;
    if (take(Reminder::kPriority, reminder.priority != base.priority)) after.priority = reminder.priority;
    if (take(Reminder::kDue, reminder.dueDateComponents != base.dueDateComponents))
      after.dueDateComponents = reminder.dueDateComponents;
    if (take(Reminder::kCompletion,
             reminder.isCompleted != base.isCompleted || reminder.completionDate != base.completionDate)) {
      after.isCompleted = reminder.isCompleted;
      after.completionDate = reminder.completionDate;
      // Completed again after another run reopened it: completed now, not
      // when this run first read it.
      if (after.isCompleted && !current.isCompleted && reminder.completionDate == base.completionDate)
        after.completionDate = std::chrono::floor<std::chrono::seconds>(now);
    }
    if (take(Reminder::kList, reminder.calendar.calendarIdentifier != base.calendar.calendarIdentifier))
      after.calendar = reminder.calendar;
  }
  after.assigned = 0;
  located->file.apply(current, after, now);
  const std::string bytes = located->file.serialize();
  // The caller's reminder and what this store handed out change only once the
  // save is done: a refused save leaves both as they were.
  const auto saved = [&] {
    reminder = after;
    handedOut_.insert_or_assign(reminder.calendarItemIdentifier, after);
  };
  if (after.calendar.calendarIdentifier == located->calendar.calendarIdentifier) {
    detail::writeFileAtomically(located->path, bytes, kSaveReminder);
    saved();
    return;
  }
  // A move: the file is brought up to date where it is, then renamed into the
  // other list in one step, so a run stopped in between leaves the reminder,
  // changed, in its old list, and never in both. A file the user made
  // read-only is refused here as an edit in place refuses it.
  detail::requireWritable(located->path, kSaveReminder);
  const fs::path target = listFolder(after.calendar.calendarIdentifier);
  if (!fs::is_directory(target)) {
    throw PlatformError(
        fmt::format("{}: {}: {}", kSaveReminder, target.string(), std::strerror(ENOENT)));
  }
  std::string name = located->path.filename().string();
  if (!detail::isUppercaseUUID(name.substr(0, name.size() - 4)) || fs::exists(target / name)) {
    name = detail::newUppercaseUUID() + ".ics";
  }
  // A list the move may not write into refuses it before anything changes.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw PlatformError(fmt::format("{}: {}: {}", kSaveReminder, target.string(), std::strerror(errno)));
  }
  const std::optional<std::string> before = detail::readFileIfPresent(located->path);
  detail::writeFileAtomically(located->path, bytes, kSaveReminder);
  if (::rename(located->path.c_str(), (target / name).c_str()) != 0) {
    const int error = errno;
    // The move failed after all: the reminder goes back to what it was, or
    // the failure says that its other changes stayed.
    std::string undone;
    try {
      if (before) detail::writeFileAtomically(located->path, *before, kSaveReminder);
    } catch (const PlatformError& failed) {
      undone = fmt::format("; its other changes were saved, and putting them back failed: {}", failed.what());
    }
    throw PlatformError(fmt::format("{}: {}: {}{}", kSaveReminder, target.string(), std::strerror(error), undone));
  }
  saved();
  detail::syncDirectory(target, kSaveReminder);
  detail::syncDirectory(located->path.parent_path(), kSaveReminder);
  known_.insert_or_assign(reminder.calendarItemIdentifier, target / name);
}

void FolderEventStore::removeReminder(const Reminder& reminder, bool commit) {
  requireRoot(root_);
  const detail::StoreLock lock{root_, kRemoveReminder, lockWait_};
  clearLeftoversLocked();
  const auto located = locate(reminder.calendarItemIdentifier);
  if (!located) {
    throw PlatformError(fmt::format("{}: {}: it no longer exists", kRemoveReminder,
                                    reminder.calendarItemIdentifier));
  }
  // Without commit the removal is done at once and made durable by commit(), so
  // that many removals share one sync of their folder.
  detail::removeFile(located->path, kRemoveReminder, commit);
  if (!commit) unsynced_.insert(located->path.parent_path());
  known_.erase(reminder.calendarItemIdentifier);
  handedOut_.erase(reminder.calendarItemIdentifier);
}

void FolderEventStore::commit() {
  while (!unsynced_.empty()) {
    const fs::path folder = *unsynced_.begin();
    detail::syncDirectory(folder, kRemoveReminder);
    unsynced_.erase(unsynced_.begin());
  }
}

}  // namespace tallybase::platform
