#pragma once
// One reminder file of the folder store: an iCalendar object holding a VTODO. Reads
// the fields the library knows and rewrites only the ones that changed, so whatever
// else the file carries (other applications' properties) survives. Internal.

#include <memory>
#include <optional>
#include <string>

#include "tallybase/event_store.hpp"
#include "tallybase/instant.hpp"

typedef struct icalcomponent_impl icalcomponent;

namespace tallybase::detail {

// Where a reminder stands in the store's order inside its list: ours by the
// sequence taken at creation, others after them by creation time, then by UID.
struct ReminderOrder {
  std::optional<long long> sequence;
  std::optional<Instant> created;
  std::string uid;

  bool operator<(const ReminderOrder& other) const;
};

// The text with folded lines ("\r\n" or "\n" followed by a blank) joined again.
std::string unfold(const std::string& bytes);

class ReminderFile {
 public:
  // No value for text that is not iCalendar or holds no calendar item with a UID.
  static std::optional<ReminderFile> parse(const std::string& bytes);
  // A new reminder with its identifier, sequence and creation stamp.
  static ReminderFile create(const std::string& uid, long long sequence, Instant now);

  ReminderFile(ReminderFile&&) noexcept;
  ReminderFile& operator=(ReminderFile&&) noexcept;
  ~ReminderFile();

  const std::string& uid() const { return uid_; }
  // False for events and other calendar items.
  bool isReminder() const;
  // The parser met lines it could not read; rewriting would lose them.
  bool hasUnreadableLines() const;
  ReminderOrder order() const;

  // The reminder's fields; `calendar` is the list the file lives in.
  platform::Reminder reminder(const platform::ReminderCalendar& calendar) const;

  // Writes the fields in which `after` differs from `before` (as read from this
  // file) and stamps the modification.
  void apply(const platform::Reminder& before, const platform::Reminder& after, Instant now);

  std::string serialize() const;

 private:
  struct Deleter {
    void operator()(icalcomponent* component) const;
  };
  ReminderFile(std::unique_ptr<icalcomponent, Deleter> root, icalcomponent* item);

  std::unique_ptr<icalcomponent, Deleter> root_;
  icalcomponent* item_;  // owned by root_
  std::string uid_;
};

}  // namespace tallybase::detail
