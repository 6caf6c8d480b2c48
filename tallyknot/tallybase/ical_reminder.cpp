/*
 * Parses iCalendar text into a libical component tree, reads a reminder's fields from one item in
 * that tree, and edits the tree in place so that properties it does not handle are written back
 * with the rest. Parsing takes two passes: libical builds the tree, then the raw bytes are scanned
 * again to put back titles and notes that libical trimmed or dropped. Reading, changing and
 * serializing share the one tree, so a change shows in whatever is read or serialized next.
 * Creation, completion and modification times are written in UTC, while a due time may also be a
 * plain date or a floating time.
 */
#include "tallybase/ical_reminder.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <string_view>
#include <map>
#include <tuple>
#include <vector>

#include "tallybase/calendar.hpp"
#include "tallybase/text.hpp"

namespace tallybase::detail {
namespace {

using namespace std::chrono;

constexpr const char* kSequenceProperty = "X-TALLYKNOT-SEQUENCE";
constexpr const char* kProductId = "-//Mossling//tallyknot//EN";

// libical must never abort the process over a malformed foreign file, and
// must keep the parameters it does not know (another program's "FOO=bar" on
// a property): by default it drops them, and a rewrite would lose them.
void quietLibical() {
  // The static's initializer runs once per process, even when first calls overlap. Both settings
  // are global to libical, so parse and create call this before they build anything.
  static const bool done = [] {
    icalerror_set_errors_are_fatal(0);
    ical_set_unknown_token_handling_setting(ICAL_ASSUME_IANA_TOKEN);
    return true;
  }();
  (void)done;
}

// The first calendar item of the object: a VTODO when there is one, else any other
// item kind (an event is "not a reminder").
icalcomponent* findItem(icalcomponent* root) {
  const icalcomponent_kind kind = icalcomponent_isa(root);
  if (kind == ICAL_VTODO_COMPONENT) return root;
  if (kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VJOURNAL_COMPONENT) return root;
  // libical wraps its result in an XROOT when the text holds several top-level objects. The
  // calendars are searched in file order, and the first one that yields an item ends the search.
  if (kind == ICAL_XROOT_COMPONENT) {
    for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
         child != nullptr;
         child = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
      if (icalcomponent* item = findItem(child)) return item;
    }
    return nullptr;
  }
  if (kind != ICAL_VCALENDAR_COMPONENT) return nullptr;
  // A to-do wins over an event even when the event comes first in the calendar.
  if (icalcomponent* todo = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT)) {
    return todo;
  }
  // Returning an event or journal lets parse succeed, so that the caller can learn from isReminder
  // that the identifier belongs to something else.
  for (const icalcomponent_kind other : {ICAL_VEVENT_COMPONENT, ICAL_VJOURNAL_COMPONENT}) {
    if (icalcomponent* item = icalcomponent_get_first_component(root, other)) return item;
  }
  return nullptr;
}

icalproperty* firstProperty(icalcomponent* item, icalproperty_kind kind) {
  return icalcomponent_get_first_property(item, kind);
}

icalproperty* sequenceProperty(icalcomponent* item) {
  // libical gives all X- properties the same kind, so they can be told apart by name alone.
  for (icalproperty* p = firstProperty(item, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(item, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    if (name != nullptr && std::strcmp(name, kSequenceProperty) == 0) return p;
  }
  return nullptr;
}

void removeAll(icalcomponent* item, icalproperty_kind kind) {
  // The search restarts from the first property each time because removal would upset a running
  // iteration. Removing a property only detaches it, so it must be freed as well.
  while (icalproperty* p = firstProperty(item, kind)) {
    icalcomponent_remove_property(item, p);
    icalproperty_free(p);
  }
}

std::optional<std::string> optionalText(const char* value) {
  // Null means the property is absent. An empty string stays a present, empty text, and apply
  // treats the two as different values.
  if (value == nullptr) return std::nullopt;
  return text::repairUtf8(value);
}

// A date-time as an instant: UTC and zoned values exactly, floating ones in the
// process's time zone.
std::optional<Instant> toInstant(icaltimetype time) {
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
  if (time.zone != nullptr && !icaltime_is_utc(time)) {
    time = icaltime_convert_to_zone(time, icaltimezone_get_utc_timezone());
  }
  const auto day = sys_days{year{time.year} / time.month / time.day};
  const auto wall = day + hours{time.hour} + minutes{time.minute} + seconds{time.second};
  // A zone is still set here for UTC and converted values, so the wall time already is the
  // instant. With no zone the time is floating: 09:00 in a process running two hours ahead of UTC
  // becomes 07:00 UTC.
  if (time.zone != nullptr) return Instant{wall};
  return Calendar{}.instant(Calendar::LocalTime{wall.time_since_epoch()});
}

icaltimetype utcTime(Instant instant) {
  // Fractions of a second are lost, rounding towards the past: 10.9 s becomes 10 s. A completion
  // date read back may therefore be slightly earlier than the one saved.
  const std::time_t t = floor<seconds>(instant).time_since_epoch().count();
  return icaltime_from_timet_with_zone(t, 0, icaltimezone_get_utc_timezone());
}

std::optional<DateComponents> dueComponents(icalcomponent* item) {
  // Only a DUE property counts; libical would otherwise make one up from DTSTART and
  // DURATION.
  if (firstProperty(item, ICAL_DUE_PROPERTY) == nullptr) return std::nullopt;
  icaltimetype due = icalcomponent_get_due(item);
  if (icaltime_is_null_time(due) || !icaltime_is_valid_time(due)) return std::nullopt;
  DateComponents components;
  // Leaving the hour unset is what marks a date without a time; newDue tests the hour to write the
  // same form again.
  if (due.is_date) {
    components.year = due.year;
    components.month = due.month;
    components.day = due.day;
    return components;
  }
  // A zoned due time is reported in UTC: 09:00 in a zone two hours ahead becomes 07:00 with utc
  // set. A floating time skips this and keeps its clock digits. The DUE property in the file keeps
  // its own zone until apply replaces it.
  if (due.zone != nullptr) {
    due = icaltime_convert_to_zone(due, icaltimezone_get_utc_timezone());
    components.utc = true;
  }
  components.year = due.year;
  components.month = due.month;
  components.day = due.day;
  components.hour = due.hour;
  components.minute = due.minute;
  components.second = due.second;
  return components;
}

icalproperty* newDue(const DateComponents& components) {
  icaltimetype time = icaltime_null_time();
  time.year = components.year.value_or(1970);
  time.month = components.month.value_or(1);
  time.day = components.day.value_or(1);
  // The hour alone decides between a date and a date-time. With hour 9 and no minute or second,
  // 09:00:00 is written; with a minute but no hour, the minute is ignored and a date is written.
  if (!components.hour) {
    time.is_date = 1;
    return icalproperty_new_due(time);
  }
  time.hour = *components.hour;
  time.minute = components.minute.value_or(0);
  time.second = components.second.value_or(0);
  // Without a zone the value is written as floating time, which dueComponents reads back with the
  // same digits.
  if (components.utc) time.zone = icaltimezone_get_utc_timezone();
  return icalproperty_new_due(time);
}

void replaceText(icalcomponent* item, icalproperty_kind kind,
                 const std::optional<std::string>& value) {
  // Old properties go first, so no value leaves none and a new value leaves exactly one. An empty
  // string is still written as a property; restoreExactTexts recovers it at the next parse. Kinds
  // other than SUMMARY are written as DESCRIPTION.
  removeAll(item, kind);
  if (!value) return;
  icalproperty* property = kind == ICAL_SUMMARY_PROPERTY
                               ? icalproperty_new_summary(value->c_str())
                               : icalproperty_new_description(value->c_str());
  icalcomponent_add_property(item, property);
}

void replaceCompletion(icalcomponent* item, const platform::Reminder& after) {
  // The three properties are replaced together so that they cannot contradict each other. An open
  // reminder gets an explicit NEEDS-ACTION and loses its completion time and percentage; a
  // completed one without a date gets the status and 100 percent but no COMPLETED.
  removeAll(item, ICAL_STATUS_PROPERTY);
  removeAll(item, ICAL_COMPLETED_PROPERTY);
  removeAll(item, ICAL_PERCENTCOMPLETE_PROPERTY);
  icalcomponent_add_property(
      item, icalproperty_new_status(after.isCompleted ? ICAL_STATUS_COMPLETED
                                                      : ICAL_STATUS_NEEDSACTION));
  if (!after.isCompleted) return;
  if (after.completionDate) {
    icalcomponent_add_property(item, icalproperty_new_completed(utcTime(*after.completionDate)));
  }
  icalcomponent_add_property(item, icalproperty_new_percentcomplete(100));
}

void stamp(icalcomponent* item, icalproperty_kind kind, Instant now) {
  removeAll(item, kind);
  const icaltimetype time = utcTime(now);
  icalcomponent_add_property(item, kind == ICAL_DTSTAMP_PROPERTY
                                       ? icalproperty_new_dtstamp(time)
                                       : icalproperty_new_lastmodified(time));
}

// One content line as written: its name (upper case, without a group prefix),
// whether it has parameters, and its raw value.
struct ContentLine {
  std::string name;
  bool hasParameters = false;
  std::string value;
};

std::string upper(std::string_view text) {
  std::string out{text};
  // std::toupper is undefined for negative values, which bytes above 127 can be when char is
  // signed; hence the cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<ContentLine> splitLine(std::string_view line) {
  bool quoted = false;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Separators inside double quotes belong to a parameter value. In item1.SUMMARY;X="a:b":Hi the
    // name ends at the semicolon, the quoted colon is skipped, and the next colon starts the
    // value, giving SUMMARY, parameters present, and Hi.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if ((c == ';' || c == ':') && nameEnd == std::string_view::npos) nameEnd = i;
    if (c == ':') {
      std::string_view name = line.substr(0, nameEnd);
      if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
      }
      // In a line without parameters the first separator is the colon itself, so nameEnd equals i.
      return ContentLine{upper(name), nameEnd != i, std::string{line.substr(i + 1)}};
    }
  }
  return std::nullopt;
}

// The content lines of the text, unfolded.
std::vector<std::string_view> contentLines(const std::string& unfoldedBytes) {
  // The views point into the argument, which must outlive them. Both line endings are accepted,
  // and a last line without a newline is kept.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < unfoldedBytes.size()) {
    std::size_t end = unfoldedBytes.find('\n', start);
    if (end == std::string::npos) end = unfoldedBytes.size();
    std::string_view line{unfoldedBytes.data() + start, end - start};
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string unfold(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 2 < bytes.size() && bytes[i + 1] == '\n' &&
        (bytes[i + 2] == ' ' || bytes[i + 2] == '\t')) {
      // Together with the loop's own increment this skips the line break and a single blank;
      // further blanks belong to the text. Working on bytes also rejoins a multi-byte character
      // that was split by a fold.
      i += 2;
      continue;
    }
    if (bytes[i] == '\n' && i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t')) {
      i += 1;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

std::string stripped(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string{text};
}

namespace {

// The first SUMMARY and DESCRIPTION lines written directly in the component of the
// given kind whose UID is `uid` (not in one nested inside it, such as an alarm).
std::map<std::string, ContentLine> rawTexts(const std::string& bytes, const std::string& kind,
                                            const std::string& uid) {
  const std::string unfolded = unfold(bytes);
  // The stack holds the names of the open components, innermost last. Lines count only while the
  // wanted kind is on top, which keeps out the DESCRIPTION of an alarm inside the to-do.
  std::vector<std::string> stack;
  std::map<std::string, ContentLine> texts;
  std::optional<std::string> lineUid;
  for (const std::string_view raw : contentLines(unfolded)) {
    auto line = splitLine(raw);
    if (!line) continue;
    if (line->name == "BEGIN") {
      stack.push_back(upper(line->value));
      // A new item of this kind starts afresh, so texts of an earlier item with another UID are
      // not carried over.
      if (stack.back() == kind) {
        texts.clear();
        lineUid.reset();
      }
      continue;
    }
    if (line->name == "END") {
      // The UID may stand after the texts it belongs to, so the match can be decided only when the
      // component ends.
      if (!stack.empty() && stack.back() == kind && lineUid == uid) return texts;
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (stack.empty() || stack.back() != kind) continue;
    if (line->name == "UID" && !lineUid) lineUid = stripped(line->value);
    // The first line of each name is kept, to correspond to firstProperty, which returns libical's
    // first property of that kind.
    if ((line->name == "SUMMARY" || line->name == "DESCRIPTION") && !texts.contains(line->name)) {
      texts.emplace(line->name, std::move(*line));
    }
  }
  // No finished component had this UID; with an empty map the caller leaves libical's reading as
  // it is.
  return {};
}

std::optional<std::string> decodedText(const std::string& raw) {
  // Reading the raw value as a TEXT value undoes iCalendar's backslash escapes, so a\, b becomes
  // a, b. The text belongs to the value and has to be copied before the value is freed.
  icalvalue* value = icalvalue_new_from_string(ICAL_TEXT_VALUE, raw.c_str());
  if (value == nullptr) return std::nullopt;
  const char* text = icalvalue_get_text(value);
  std::optional<std::string> out;
  if (text != nullptr) out = text;
  icalvalue_free(value);
  return out;
}

// libical's parser trims blanks from the ends of every value and drops a property
// whose value is empty, leaving a parse error in its place; both are valid iCalendar
// texts. Restore the title and notes exactly as written, so a file (ours included)
// reads back what was saved and can be changed again.
void restoreExactTexts(icalcomponent* item, const std::string& bytes, const std::string& uid) {
  const std::string kind = icalcomponent_kind_to_string(icalcomponent_isa(item));
  const auto texts = rawTexts(bytes, kind, uid);
  for (const auto& [name, line] : texts) {
    const icalproperty_kind propertyKind =
        name == "SUMMARY" ? ICAL_SUMMARY_PROPERTY : ICAL_DESCRIPTION_PROPERTY;
    const auto exact = decodedText(line.value);
    if (!exact) continue;
    if (icalproperty* property = firstProperty(item, propertyKind)) {
      const auto parsed = decodedText(stripped(line.value));
      const char* current = propertyKind == ICAL_SUMMARY_PROPERTY
                                ? icalproperty_get_summary(property)
                                : icalproperty_get_description(property);
      // The exact text is put back only if libical's value equals the trimmed form of this line,
      // which shows that both come from the same source. For a raw value of two blanks and Milk,
      // libical holds Milk, the trimmed form matches, and the blanks return. Setting the value on
      // the existing property keeps its parameters.
      if (parsed && current != nullptr && *parsed == current) {
        if (propertyKind == ICAL_SUMMARY_PROPERTY) icalproperty_set_summary(property, exact->c_str());
        else icalproperty_set_description(property, exact->c_str());
      }
      continue;
    }
    if (line.hasParameters) continue;  // rewriting would lose them
    // No property exists, so look for the error libical left for this name. The comparison is by
    // prefix, as the message may go on after this text.
    const std::string error = fmt::format("No value for {} property.", name);
    for (icalproperty* p = firstProperty(item, ICAL_XLICERROR_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(item, ICAL_XLICERROR_PROPERTY)) {
      const char* message = icalproperty_get_xlicerror(p);
      if (message == nullptr || std::string_view{message}.substr(0, error.size()) != error) {
        continue;
      }
      // Replacing the error with a real property also takes it out of the count in
      // hasUnreadableLines, so an empty title alone does not make the file count as unreadable.
      // The loop must end afterwards because p has been freed.
      icalcomponent_remove_property(item, p);
      icalproperty_free(p);
      icalcomponent_add_property(item, propertyKind == ICAL_SUMMARY_PROPERTY
                                           ? icalproperty_new_summary(exact->c_str())
                                           : icalproperty_new_description(exact->c_str()));
      break;
    }
  }
}

}  // namespace

bool ReminderOrder::operator<(const ReminderOrder& other) const {
  // Present values sort before absent ones.
  const auto key = [](const ReminderOrder& order) {
    // False sorts before true, so the negated has_value puts present values first: sequence 7,
    // then 9, then none. Missing values all compare as the same default, which passes the decision
    // to the next field. The UID is held by reference to avoid a copy.
    return std::make_tuple(!order.sequence.has_value(), order.sequence.value_or(0),
                           !order.created.has_value(), order.created.value_or(Instant{}),
                           std::cref(order.uid));
  };
  return key(*this) < key(other);
}

void ReminderFile::Deleter::operator()(icalcomponent* component) const {
  // Freeing the root frees the whole tree, including the item that item_ points to.
  icalcomponent_free(component);
}

ReminderFile::ReminderFile(std::unique_ptr<icalcomponent, Deleter> root, icalcomponent* item)
    : root_(std::move(root)), item_(item) {
  // The identifier is copied out once, so uid() does not depend on the tree. A missing UID becomes
  // an empty string, which parse rejects.
  const char* uid = icalcomponent_get_uid(item_);
  uid_ = uid != nullptr ? text::repairUtf8(uid) : std::string{};
}

// Moving hands over the root pointer without relocating the tree, so item_ stays valid in the new
// object. The moved-from object has no root left and must not be used except to be assigned to or
// destroyed.
ReminderFile::ReminderFile(ReminderFile&&) noexcept = default;
ReminderFile& ReminderFile::operator=(ReminderFile&&) noexcept = default;
ReminderFile::~ReminderFile() = default;

std::optional<ReminderFile> ReminderFile::parse(const std::string& bytes) {
  quietLibical();
  std::unique_ptr<icalcomponent, Deleter> root{icalparser_parse_string(bytes.c_str())};
  if (!root) return std::nullopt;
  icalcomponent* item = findItem(root.get());
  if (item == nullptr) return std::nullopt;
  ReminderFile file{std::move(root), item};
  if (file.uid_.empty()) return std::nullopt;
  // This needs the UID to find the same item in the raw bytes, so it follows the check above.
  restoreExactTexts(file.item_, bytes, file.uid_);
  return file;
}

ReminderFile ReminderFile::create(const std::string& uid, long long sequence, Instant now) {
  quietLibical();
  std::unique_ptr<icalcomponent, Deleter> root{icalcomponent_new(ICAL_VCALENDAR_COMPONENT)};
  icalcomponent_add_property(root.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(root.get(), icalproperty_new_prodid(kProductId));
  icalcomponent* todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
  // From here the root owns the to-do, and the properties added below are freed along with it.
  icalcomponent_add_component(root.get(), todo);
  icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(todo, icalproperty_new_created(utcTime(now)));
  // Status and priority are written with the values an untouched reminder reads back as: open,
  // priority 0. Title, notes and due date are absent until apply adds them, and so are DTSTAMP and
  // LAST-MODIFIED.
  icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  icalcomponent_add_property(todo, icalproperty_new_priority(0));
  icalproperty* order = icalproperty_new_x(std::to_string(sequence).c_str());
  icalproperty_set_x_name(order, kSequenceProperty);
  icalcomponent_add_property(todo, order);
  return ReminderFile{std::move(root), todo};
}

bool ReminderFile::isReminder() const { return icalcomponent_isa(item_) == ICAL_VTODO_COMPONENT; }

bool ReminderFile::hasUnreadableLines() const {
  // Errors are counted from the root, so an unreadable line in another component of the file
  // counts too.
  return icalcomponent_count_errors(root_.get()) > 0;
}

ReminderOrder ReminderFile::order() const {
  ReminderOrder order;
  order.uid = uid_;
  if (icalproperty* property = sequenceProperty(item_)) {
    const char* value = icalproperty_get_x(property);
    long long sequence = 0;
    if (value != nullptr) {
      const char* end = value + std::strlen(value);
      const auto [ptr, error] = std::from_chars(value, end, sequence);
      // The whole value must be a number in range. Something like 12abc leaves the sequence unset,
      // and the reminder then sorts by creation time after those that have one.
      if (error == std::errc{} && ptr == end) order.sequence = sequence;
    }
  }
  if (icalproperty* created = firstProperty(item_, ICAL_CREATED_PROPERTY)) {
    order.created = toInstant(icalproperty_get_created(created));
  }
  return order;
}

platform::Reminder ReminderFile::reminder(const platform::ReminderCalendar& calendar) const {
  platform::Reminder reminder;
  reminder.calendarItemIdentifier = uid_;
  reminder.title = optionalText(icalcomponent_get_summary(item_));
  reminder.notes = optionalText(icalcomponent_get_description(item_));
  if (icalproperty* priority = firstProperty(item_, ICAL_PRIORITY_PROPERTY)) {
    reminder.priority = icalproperty_get_priority(priority);
  }
  icalproperty* status = firstProperty(item_, ICAL_STATUS_PROPERTY);
  icalproperty* completed = firstProperty(item_, ICAL_COMPLETED_PROPERTY);
  // STATUS decides when it is present, so NEEDS-ACTION beside a COMPLETED time reads as open, and
  // that time is not reported. Without STATUS, the mere presence of COMPLETED means done.
  reminder.isCompleted = status != nullptr
                             ? icalproperty_get_status(status) == ICAL_STATUS_COMPLETED
                             : completed != nullptr;
  if (reminder.isCompleted && completed != nullptr) {
    reminder.completionDate = toInstant(icalproperty_get_completed(completed));
  }
  reminder.dueDateComponents = dueComponents(item_);
  reminder.calendar = calendar;
  return reminder;
}

void ReminderFile::apply(const platform::Reminder& before, const platform::Reminder& after,
                         Instant now) {
  // Each field is compared on its own, and one that is equal in both leaves its property
  // untouched, with any parameters it has. A value changed in the file but equal in both arguments
  // therefore survives.
  if (after.title != before.title) replaceText(item_, ICAL_SUMMARY_PROPERTY, after.title);
  if (after.notes != before.notes) replaceText(item_, ICAL_DESCRIPTION_PROPERTY, after.notes);
  if (after.priority != before.priority) {
    removeAll(item_, ICAL_PRIORITY_PROPERTY);
    icalcomponent_add_property(item_, icalproperty_new_priority(after.priority));
  }
  if (after.dueDateComponents != before.dueDateComponents) {
    removeAll(item_, ICAL_DUE_PROPERTY);
    if (after.dueDateComponents) {
      icalcomponent_add_property(item_, newDue(*after.dueDateComponents));
    }
  }
  // A new completion date alone also rewrites the status and percentage, since the three are kept
  // in step.
  if (after.isCompleted != before.isCompleted || after.completionDate != before.completionDate) {
    replaceCompletion(item_, after);
  }
  // Both stamps are renewed even when no field differs, so each call changes the file's
  // modification data.
  stamp(item_, ICAL_DTSTAMP_PROPERTY, now);
  stamp(item_, ICAL_LASTMODIFIED_PROPERTY, now);
}

std::string ReminderFile::serialize() const {
  // This variant hands the buffer to the caller, so it is copied and then freed. If libical
  // returns null, the result is an empty string.
  char* text = icalcomponent_as_ical_string_r(root_.get());
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

}  // namespace tallybase::detail
