// The iCalendar folder store, end to end through RemindersStore: every field round
// trips, foreign files are read and kept intact, and nothing unsafe reaches disk.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tallybase/folder_event_store.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

namespace fs = std::filesystem;
using platform::FolderEventStore;
using testing::local;
using testing::ScopedTimeZone;
using testing::utc;

// Binary mode keeps CRLF pairs as they are on every platform. A file that is missing or cannot be
// opened reads as an empty string, not as an error.
std::string readAll(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Makes missing parent folders and replaces a file that is already there. The temporary stream
// closes at the end of its statement, so the bytes can be read back by the next line of a test.
void writeAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream{path, std::ios::binary} << bytes;
}

// Only the permission bits are returned. The structure starts zeroed, so a failed stat gives 0,
// which matches none of the expected modes.
unsigned mode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The lines passed in must each end in CRLF themselves, because END:VTODO is appended directly
// after them. The foreign PRODID lets a test see whether a rewrite keeps the header of the other
// program.
std::string vtodo(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\n" + lines +
         "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// Points TALLYKNOT_STORE at a folder of the test for the lifetime of the object.
struct ScopedStoreLocation {
  explicit ScopedStoreLocation(const fs::path& root) {
    ::setenv("TALLYKNOT_STORE", root.c_str(), 1);
  }
  // The variable is removed, not set back to an earlier value.
  ~ScopedStoreLocation() { ::unsetenv("TALLYKNOT_STORE"); }
};

// Gives each test its own store folder, named after the test. Stores that a test builds with
// RemindersStore{Calendar{}} find the same folder through the environment, so a fresh one shows
// what really reached the disk and not what store_ remembers.
class FolderStoreTest : public ::testing::Test {
 protected:

  // A list folder as another program (or a fixture) would leave it.
  fs::path addList(const std::string& id, const std::string& title, const std::string& info) {
    // The folder name serves as the list's identifier and displayname holds its title. With an
    // empty info there is no list.json at all, which is how a list from another program looks.
    const fs::path folder = root_ / "lists" / id;
    writeAll(folder / "displayname", title);
    if (!info.empty()) writeAll(folder / "list.json", info);
    return folder;
  }

  // Turns an exception into its text so that a whole message can be compared. If nothing is
  // thrown, the marker text makes such a comparison fail; something not derived from
  // std::exception passes through.
  std::string expectError(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no error)";
  }

  // Members are built in this order and depend on it: the zone and the store location must be in
  // place before store_ is made, and location_ needs root_.
  ScopedTimeZone zone_{"Europe/Berlin"};
  fs::path root_ = fs::path{testing::testRoot()} /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ScopedStoreLocation location_{root_};
  RemindersStore store_{Calendar{}};
};

// A plain TEST and not one of the fixture, which would set TALLYKNOT_STORE and hide the fallbacks
// checked first.
TEST(FolderStoreLocation, FromTheEnvironment) {
  ::unsetenv("TALLYKNOT_STORE");
  ::unsetenv("XDG_DATA_HOME");
  // HOME has to be set for this test, since a std::string must not be built from a null pointer.
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(FolderEventStore::configuredLocation(), fs::path{home} / ".local/share/tallyknot");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(FolderEventStore::configuredLocation(), fs::path{home} / ".local/share/tallyknot");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(FolderEventStore::configuredLocation(), fs::path{"/data/tallyknot"});
  ::setenv("TALLYKNOT_STORE", "/somewhere/else", 1);
  // XDG_DATA_HOME is still /data here, so this also shows which variable wins. The value is used
  // as it stands, whereas the data folder above gets "tallyknot" appended.
  EXPECT_EQ(FolderEventStore::configuredLocation(), fs::path{"/somewhere/else"});
  ::unsetenv("TALLYKNOT_STORE");
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FolderStoreTest, ReadingAnEmptyStoreCreatesNothing) {
  EXPECT_EQ(RemindersStore::authorizationStatus(), RemindersAuthorizationStatus::notDetermined);
  EXPECT_TRUE(store_.lists().empty());
  EXPECT_TRUE(store_.reminders().empty());
  // Asking for the status, the lists and the reminders must leave no trace; the root folder
  // appears only with a change.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(FolderStoreTest, EveryFieldRoundTripsInPrivateFiles) {
  const ReminderList work = store_.createList("Work / \"Q1\"");  // seeds "Reminders" first
  // The title and notes hold the characters that iCalendar text must escape: comma, semicolon and
  // line break. The 45 seconds are there to be dropped, so the due date reads back as 9:30 sharp.
  ReminderDraft draft{"Buy milk, eggs; bread\nand more", "line one\nline two",
                      local(2026, 1, 4, 9, 30, 45), ReminderPriority::medium};
  const ReminderItem created = store_.createReminder(draft, work.title);

  // A second store has nothing in memory from the first, so what it returns comes from the files.
  RemindersStore fresh{Calendar{}};
  const auto items = fresh.reminders(work.title);
  ASSERT_EQ(items.size(), 1u);
  // Creation must return the reminder as it was stored, with the seconds already gone, or this
  // comparison would fail.
  EXPECT_EQ(items[0], created);
  EXPECT_EQ(items[0].title, draft.title);
  EXPECT_EQ(items[0].notes, draft.notes);
  EXPECT_EQ(items[0].dueDate, local(2026, 1, 4, 9, 30));
  EXPECT_EQ(items[0].priority, ReminderPriority::medium);
  EXPECT_EQ(items[0].listName, "Work / \"Q1\"");
  EXPECT_EQ(fresh.lists().size(), 2u);

  // Folder and file are named by identifiers, so a title with a slash and quotes, as here, does
  // not have to serve as a path.
  const fs::path file = root_ / "lists" / work.id / (created.id + ".ics");
  const std::string bytes = readAll(file);
  // Neither a trailing Z nor a TZID: the time means 9:30 in whatever zone the reader is in.
  EXPECT_NE(bytes.find("DUE:20260104T093000"), std::string::npos) << bytes;  // floating
  EXPECT_NE(bytes.find("PRIORITY:5"), std::string::npos);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(root_ / "settings.json"), 0600u);
  EXPECT_EQ(mode(root_), 0700u);
  EXPECT_EQ(mode(root_ / "lists" / work.id), 0700u);
  EXPECT_EQ(readAll(root_ / "lists" / work.id / "displayname"), "Work / \"Q1\"");
}

TEST_F(FolderStoreTest, ChangesCompletionAndMovesKeepTheIdentifier) {
  const ReminderList home = store_.createList("Home");
  const ReminderItem created = store_.createReminder(ReminderDraft{"Plant"}, "Reminders");
  // The completion comes before the move, so that the move can be seen to carry the completion
  // date along.
  const auto completed = store_.completeReminders({created.id});
  ASSERT_TRUE(completed[0].completionDate.has_value());

  // Only the fields set here are changed; the completion is not mentioned and has to survive.
  ReminderUpdate update;
  update.listName = "Home";
  update.priority = ReminderPriority::high;
  const ReminderItem moved = store_.updateReminder(created.id, update);
  EXPECT_EQ(moved.id, created.id);

  const auto items = RemindersStore{Calendar{}}.reminders();
  // Exactly one item: a move must not leave a copy behind in the old list.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].listID, home.id);
  EXPECT_TRUE(items[0].isCompleted);
  EXPECT_EQ(items[0].completionDate, completed[0].completionDate);
  EXPECT_EQ(items[0].priority, ReminderPriority::high);

  // Starting from an empty update keeps the list and the priority of the step before from being
  // sent again.
  update = ReminderUpdate{};
  update.isCompleted = false;
  update.dueDate = std::optional<Instant>{};
  const ReminderItem reopened = store_.updateReminder(created.id, update);
  // Reopening also removes the completion date, both in the returned item and in the file that the
  // fresh store reads.
  EXPECT_FALSE(reopened.completionDate.has_value());
  const auto again = RemindersStore{Calendar{}}.reminders("Home");
  EXPECT_FALSE(again[0].isCompleted);
  EXPECT_FALSE(again[0].completionDate.has_value());

  EXPECT_EQ(store_.deleteReminders({created.id}), 1);
  EXPECT_TRUE(store_.reminders().empty());
  // Deleting is not silently repeatable: an identifier that is already gone is an error that names
  // it.
  EXPECT_EQ(expectError([&] { store_.deleteReminders({created.id}); }),
            "Reminder not found: \"" + created.id + "\".");
}

// Two runs that read a reminder and then change it, one after the other: each
// writes what it changed, and the other's change made meanwhile stays.
TEST_F(FolderStoreTest, TwoRunsChangingOneReminderKeepBothChanges) {
  const ReminderList home = store_.createList("Home");
  const std::string id = store_.createReminder(ReminderDraft{"Plant"}, "Reminders").id;
  // The cases share one reminder and build on each other. The second leaves it completed, so in
  // the third the first run sets completed to the value it had already read. That must still count
  // as a change and win over the reopening saved before it.
  struct Case {
    const char* what;
    std::function<void(platform::Reminder&)> first, second;
    std::function<void(const ReminderItem&)> check;
  } cases[] = {
      {"title against notes", [](platform::Reminder& r) { r.title = "from the first"; },
       [](platform::Reminder& r) { r.notes = "from the second"; },
       [](const ReminderItem& item) {
         EXPECT_EQ(item.title, "from the first");
         EXPECT_EQ(item.notes, "from the second");
       }},
      {"a move against a completion", [&](platform::Reminder& r) { r.calendar.calendarIdentifier = home.id; },
       [](platform::Reminder& r) { r.setCompleted(true); },
       [&](const ReminderItem& item) {
         EXPECT_EQ(item.listID, home.id);
         EXPECT_TRUE(item.isCompleted);
       }},
      // Set on purpose to the value it was read with, the later save wins.
      {"a completion against a reopening", [](platform::Reminder& r) { r.setCompleted(true); },
       [](platform::Reminder& r) { r.setCompleted(false); },
       [](const ReminderItem& item) { EXPECT_TRUE(item.isCompleted); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both stores read the reminder before either saves. The second one saves first, so the first
    // then saves from a stale copy; writing that copy out whole would undo the other's change.
    platform::FolderEventStore one{root_}, two{root_};
    platform::Reminder first = one.calendarItemWithIdentifier(id)->reminder;
    platform::Reminder second = two.calendarItemWithIdentifier(id)->reminder;
    c.second(second);
    two.saveReminder(second, true);
    c.first(first);
    one.saveReminder(first, true);
    const auto items = RemindersStore{Calendar{}}.reminders();
    // A move that met a concurrent save must not end with the reminder in both lists.
    ASSERT_EQ(items.size(), 1u);
    c.check(items[0]);
  }
}

// A run stopped while it held the store's lock (Ctrl+Z in another terminal) holds
// every other change only so long, and the change then fails saying why; once the
// lock is free again, changes go through.
TEST_F(FolderStoreTest, ALockHeldByAStoppedRunIsWaitedOnOnlySoLong) {
  store_.createList("Home");
  const std::string id = store_.createReminder(ReminderDraft{"Plant"}, "Home").id;
  // Opened without O_CREAT, so the lock file must already exist from the changes above.
  const int holder = ::open((root_ / ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // An flock lock belongs to the open file description, so this separate open blocks the store
  // within the same process just as another run would. Closing the descriptor releases it.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  FolderEventStore waiting{root_, std::chrono::milliseconds(1000)};
  // The lookup happens while the lock is held and still succeeds: only changes have to wait for
  // it.
  platform::Reminder reminder = waiting.calendarItemWithIdentifier(id)->reminder;
  reminder.title = "Water";
  EXPECT_EQ(expectError([&] { waiting.saveReminder(reminder, true); }),
            "Could not save reminder: " + (root_ / ".lock").string() + ": another tallyknot run has held it for 1 s");
  ::close(holder);
  // The same store and the same reminder object are used again, so the failed attempt must leave
  // both usable and the new title still pending.
  waiting.saveReminder(reminder, true);
  EXPECT_EQ(RemindersStore{Calendar{}}.reminders().at(0).title, "Water");
}

// A run killed between moving a list aside and clearing it away, or while it built
// a new list, left hidden folders; the next run's first change clears them, and
// nothing else.
TEST_F(FolderStoreTest, FoldersAKilledListChangeLeftAreClearedByTheNext) {
  store_.createList("Keep");
  // Leftovers and lookalikes are set side by side: the folders .trash-0A1B and .new-0C2D must go,
  // while .trash-note, a plain file with a similar name, must stay.
  writeAll(root_ / ".trash-0A1B" / "X.ics", vtodo("UID:X\r\nSUMMARY:gone\r\n"));
  writeAll(root_ / "lists" / ".new-0C2D" / "displayname", "half made");
  writeAll(root_ / ".trash-note", "a file of the user's");
  // And a save stopped before its rename, of a reminder and of the settings.
  const fs::path keep = root_ / "lists" / store_.lists().front().id;
  // A temporary file is named with a dot, the final name and .tmp. The sync program's file below
  // has the same frame but no identifier in the middle, so it does not belong to the store.
  writeAll(keep / ".15B0CD8B-0000-4000-8000-000000000001.ics.tmp", vtodo("UID:Y\r\nSUMMARY:half\r\n"));
  writeAll(root_ / ".settings.json.tmp", "{");
  writeAll(root_ / ".notes.tmp", "a hidden file of the user's");
  writeAll(keep / ".syncthing.x.ics.tmp", "a sync program's download");
  // Made by a new store, because store_ has already had its first change with createList.
  RemindersStore{Calendar{}}.createReminder(ReminderDraft{"next"}, "Keep");  // the next run
  EXPECT_TRUE(fs::exists(root_ / ".notes.tmp"));
  EXPECT_TRUE(fs::exists(keep / ".syncthing.x.ics.tmp"));
  EXPECT_FALSE(fs::exists(root_ / ".trash-0A1B"));
  EXPECT_FALSE(fs::exists(root_ / "lists" / ".new-0C2D"));
  EXPECT_FALSE(fs::exists(keep / ".15B0CD8B-0000-4000-8000-000000000001.ics.tmp"));
  EXPECT_FALSE(fs::exists(root_ / ".settings.json.tmp"));
  EXPECT_TRUE(fs::exists(root_ / ".trash-note"));
  // Only "next" counts; the reminders X and Y in the leftovers must not turn up as real ones.
  EXPECT_EQ(store_.reminders().size(), 1u);
}

// Whatever the texts hold, the file the store writes reads back the same and can be
// changed again: written, read by a fresh store, edited, completed.
TEST_F(FolderStoreTest, TextsRoundTripThroughWritingEditingAndCompleting) {
  // 374 bytes, with two-byte and four-byte characters in between. iCalendar folds long lines by
  // counting octets, so a careless fold could cut through the middle of a character.
  const std::string longLine = std::string(200, 'a') + "\u00e9\u00e9\u00e9" + std::string(70, 'b') +
                               "\U0001F600\U0001F600" + std::string(90, 'c');
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> notes;
    // Defaults to the notes themselves, so only a row whose text changes on the way has to give
    // it: "a\r\nb\rc" comes back as "a\nb\nc".
    std::optional<std::string> stored = notes;  // what the notes read back as
  };
  const Case cases[] = {
      {"empty title", "", std::nullopt},
      {"empty notes", "n", ""},
      {"both empty", "", ""},
      {"separators", "a,b;c:d", "x;y,z"},
      {"backslashes", "C:\\path\\n \\\\", "\\;\\,"},
      {"line breaks", "one\ntwo", "a\nb\n\nc\n"},
      {"carriage returns become line feeds", "t", "a\r\nb\rc", "a\nb\nc"},
      {"blanks at the ends", "  padded\t ", " \n "},
      {"blanks only", "   ", "\t"},
      {"very long with multibyte characters", longLine, longLine + longLine},
      {"outside the basic plane", "\U0001F9F6 knot \U00010348", "\U0001F4A1"},
  };
  const ReminderList list = store_.createList("Texts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReminderItem created = store_.createReminder(ReminderDraft{c.title, c.notes}, list.title);
    // Builds a fresh store at each call and searches by identifier, since the reminders of earlier
    // cases stay in the list. If none matches, it records a failure and returns an empty item so
    // that the remaining checks can still run.
    const auto readBack = [&] {
      for (const ReminderItem& item : RemindersStore{Calendar{}}.reminders()) {
        if (item.id == created.id) return item;
      }
      ADD_FAILURE() << "reminder not found";
      return ReminderItem{};
    };
    EXPECT_EQ(readBack(), created);
    EXPECT_EQ(created.title, c.title);
    // Line ends are already normalized in the item that creation returns, not only after reading
    // it back. Absent notes stay absent and are kept apart from empty ones.
    EXPECT_EQ(created.notes, c.stored);

    ReminderUpdate update;
    update.title = c.title;
    // Absent notes are sent as an empty text here, so after the edit they read back as empty and
    // no longer as absent.
    update.notes = c.notes.value_or("");
    update.priority = ReminderPriority::low;
    const ReminderItem edited = store_.updateReminder(created.id, update);
    EXPECT_EQ(readBack(), edited);
    EXPECT_EQ(edited.title, c.title);
    EXPECT_EQ(edited.notes, c.stored.value_or(""));

    // Completing names no texts, yet the file is written again, so the texts have to survive one
    // more round.
    const auto completed = store_.completeReminders({created.id});
    ASSERT_EQ(completed.size(), 1u);
    const ReminderItem done = readBack();
    EXPECT_TRUE(done.isCompleted);
    EXPECT_EQ(done.title, c.title);
    EXPECT_EQ(done.notes, c.stored.value_or(""));
  }
}

// A foreign file with an empty text reads as that empty text and is not held for
// unreadable; a text property with an empty value and parameters stays unreadable.
TEST_F(FolderStoreTest, EmptyTextsInForeignFiles) {
  const fs::path folder = addList("foreign-list", "Imported", "");
  // The lower-case property name is deliberate input: iCalendar names do not depend on case, so it
  // must be read as the summary.
  writeAll(folder / "a.ics", vtodo("UID:e-1\r\nsummary:\r\nDESCRIPTION:\r\n"));
  const std::string withParameter = vtodo("UID:e-2\r\nSUMMARY:x\r\nDESCRIPTION;LANGUAGE=en:\r\n");
  writeAll(folder / "b.ics", withParameter);
  // The file with the unreadable line is still listed; the line only stands in the way of
  // rewriting it.
  const auto items = store_.reminders();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "");
  EXPECT_EQ(items[0].notes, "");
  ReminderUpdate update;
  update.title = "named";
  EXPECT_EQ(store_.updateReminder("e-1", update).notes, "");
  EXPECT_NE(expectError([&] { store_.updateReminder("e-2", update); }).find("cannot be read"),
            std::string::npos);
  // A refused change must leave the foreign file as it was, byte for byte.
  EXPECT_EQ(readAll(folder / "b.ics"), withParameter);
}

// A store that listed the reminders deletes many without searching again, and still
// finds a reminder that another program moved meanwhile, and misses one it removed.
TEST_F(FolderStoreTest, DeletingManyAfterListingFollowsChangesMadeMeanwhile) {
  const ReminderList home = store_.createList("Home");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(store_.createReminder(ReminderDraft{"r" + std::to_string(i)}, "Reminders").id);
  }
  // Listing first lets this store learn where each reminder lies; the two changes below then make
  // part of that knowledge stale.
  RemindersStore listing{Calendar{}};
  ASSERT_EQ(listing.reminders().size(), 5u);
  const fs::path defaultFolder = root_ / "lists" / listing.reminders()[0].listID;
  // The file gets another name as well as another folder, so the reminder can only be recognized
  // by the UID inside it.
  fs::rename(defaultFolder / (ids[1] + ".ics"), root_ / "lists" / home.id / "moved.ics");
  fs::remove(defaultFolder / (ids[2] + ".ics"));

  // The removed reminder is left out of this call and tried alone below, because an identifier
  // that is not found raises an error.
  EXPECT_EQ(listing.deleteReminders({ids[0], ids[1], ids[3]}), 3);
  EXPECT_EQ(expectError([&] { listing.deleteReminders({ids[2]}); }),
            "Reminder not found: \"" + ids[2] + "\".");
  const auto left = RemindersStore{Calendar{}}.reminders();
  // Of five reminders three were deleted through the store and one was removed from disk, which
  // leaves the last.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, ids[4]);
}

TEST_F(FolderStoreTest, ReadsForeignFiles) {
  // The line break at the end of the title is part of the test: the list must still be found as
  // "Imported".
  const fs::path folder = addList("foreign-list", "Imported\n", "");
  // Each row covers a form the store does not write itself. A date without a time means local
  // midnight, and 9:00 in New York is 14:00 UTC. Either a COMPLETED date or STATUS:COMPLETED alone
  // marks the reminder as done, and an invalid byte becomes U+FFFD instead of spoiling the file.
  // Seconds in a foreign due time are kept.
  const struct {
    const char* name;
    std::string lines;
    std::string title;
    ReminderPriority priority;
    std::optional<Instant> due;
    bool completed;
  } cases[] = {
      {"a.ics", "UID:a\r\nSUMMARY:priority three\r\nPRIORITY:3\r\nDUE:20260104T093045\r\n",
       "priority three", ReminderPriority::high, local(2026, 1, 4, 9, 30, 45), false},
      {"b.ics", "UID:b\r\nDUE;VALUE=DATE:20260105\r\n", "", ReminderPriority::none,
       local(2026, 1, 5), false},
      {"c.ics", "UID:c\r\nSUMMARY:zoned\r\nDUE;TZID=America/New_York:20260104T090000\r\n",
       "zoned", ReminderPriority::none, utc(2026, 1, 4, 14), false},
      {"d.ics", "UID:d\r\nSUMMARY:utc\r\nDUE:20260104T090000Z\r\nCOMPLETED:20260103T100000Z\r\n",
       "utc", ReminderPriority::none, utc(2026, 1, 4, 9), true},
      {"e.ics", "UID:e\r\nSUMMARY:bad \xFF byte\r\nPRIORITY:7\r\nSTATUS:COMPLETED\r\n",
       "bad \xEF\xBF\xBD byte", ReminderPriority::low, std::nullopt, true},
  };
  // The file names run in table order, since the loop below pairs the items with the rows by
  // index.
  for (const auto& c : cases) writeAll(folder / c.name, vtodo(c.lines));
  // None of these four may appear: an event instead of a to-do, a file that breaks off before its
  // END lines, a sound to-do without the .ics extension, and one without a UID.
  writeAll(folder / "event.ics",
           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:event\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  writeAll(folder / "broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:broken\r\n");
  writeAll(folder / "notes.txt", vtodo("UID:txt\r\n"));
  writeAll(folder / "nouid.ics", vtodo("SUMMARY:no uid\r\n"));

  const auto items = store_.reminders("Imported");
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(items[i].title, cases[i].title);
    EXPECT_EQ(items[i].priority, cases[i].priority);
    EXPECT_EQ(items[i].dueDate, cases[i].due);
    EXPECT_EQ(items[i].isCompleted, cases[i].completed);
    EXPECT_EQ(items[i].listID, "foreign-list");
  }
  // Index 3 is d.ics, the row that carries a COMPLETED date.
  EXPECT_EQ(items[3].completionDate, utc(2026, 1, 3, 10));
  // What is not listed cannot be changed either: the event's UID is reported as unknown.
  EXPECT_EQ(expectError([&] { store_.completeReminders({"event"}); }),
            "Reminder not found: \"event\".");
}

TEST_F(FolderStoreTest, RewritingAForeignFileKeepsWhatItDoesNotChange) {
  // Lines another program wrote, each of which must come back as it was.
  const std::string kept[] = {
      "X-OTHER-APP:keep me",
      "DUE;TZID=America/New_York:20260104T090000",
      "CATEGORIES:errands",
      "X-CUSTOM;FOO=bar:keepme",
      "ATTENDEE;FOO=bar;CN=A:mailto:a@example.com",
      "X-TWO;X-P=1;Q=\"a:b\":v",
      "DESCRIPTION;LANGUAGE=de;FOO=bar:Notizen",
  };
  std::string lines = "UID:x-1\r\nSUMMARY:old\r\n";
  for (const std::string& line : kept) lines += line + "\r\n";
  const fs::path folder = addList("foreign-list", "Imported", "");
  writeAll(folder / "x.ics", vtodo(lines));
  ReminderUpdate update;
  update.title = "new";
  store_.updateReminder("x-1", update);
  const std::string bytes = readAll(folder / "x.ics");
  EXPECT_NE(bytes.find("SUMMARY:new"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("PRODID:-//Other//EN"), std::string::npos) << bytes;
  // The search includes the CRLF, so a line that came back with something added at its end would
  // not match. The order of the lines is not checked.
  for (const std::string& line : kept) EXPECT_NE(bytes.find(line + "\r\n"), std::string::npos) << line << "\n" << bytes;
}

TEST_F(FolderStoreTest, RefusesToRewriteAFileWithUnreadableLines) {
  const fs::path folder = addList("foreign-list", "Imported", "");
  // The bad line has nothing to do with the title being changed, but a rewrite could not reproduce
  // what it failed to read, so the whole change is refused.
  const std::string original = vtodo("UID:x-2\r\nSUMMARY:old\r\nDTSTART:not-a-date\r\n");
  writeAll(folder / "x.ics", original);
  ReminderUpdate update;
  update.title = "new";
  const std::string error = expectError([&] { store_.updateReminder("x-2", update); });
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_EQ(readAll(folder / "x.ics"), original);
  // Deleting needs no rewrite, so the unreadable line does not matter.
  EXPECT_EQ(store_.deleteReminders({"x-2"}), 1);  // removing it is still fine
}

TEST_F(FolderStoreTest, ListsWithOneTitleAndSystemLists) {
  addList("A-LIST", "Work", R"({"sequence": 1, "sourceID": "local"})");
  addList("B-LIST", "Work", R"({"sequence": 2, "sourceID": "local"})");
  addList("C-LIST", "Siri", R"({"sequence": 3, "allowsContentModifications": false})");
  // With two lists of the same title the reminder goes into the first by sequence, A-LIST, as the
  // list identifiers below confirm.
  store_.createReminder(ReminderDraft{"first"}, "Work");
  writeAll(root_ / "lists/B-LIST/b.ics", vtodo("UID:b\r\nSUMMARY:second\r\n"));
  // Reading by title gathers the reminders of every list with that title, in list order, whereas
  // creating and renaming pick the first.
  const auto work = store_.reminders("Work");
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].listID, "A-LIST");
  EXPECT_EQ(work[1].listID, "B-LIST");
  // Titles are matched with their case, so "work" does not find "Work".
  EXPECT_EQ(expectError([&] { store_.reminders("work"); }), "List not found: \"work\".");

  EXPECT_EQ(expectError([&] { store_.renameList("Siri", "Mine"); }), "Cannot modify system list");
  EXPECT_EQ(expectError([&] { store_.deleteList("Siri"); }), "Cannot delete system list");
  EXPECT_EQ(readAll(root_ / "lists/C-LIST/displayname"), "Siri");

  store_.renameList("Work", "Office");
  EXPECT_EQ(readAll(root_ / "lists/A-LIST/displayname"), "Office");
}

TEST_F(FolderStoreTest, CreateListNeedsASourceOnTheDefaultList) {
  // A new list takes its source from the default list, and the only list here has none to give.
  addList("A-LIST", "Imported", "");  // written by another program: no source
  EXPECT_EQ(expectError([&] { store_.createList("New"); }),
            "Unable to determine default reminder source");
  // The failure must come before anything is written: the imported list remains the only one.
  EXPECT_EQ(store_.lists().size(), 1u);
}

TEST_F(FolderStoreTest, DeletingAListTakesItsRemindersAlong) {
  const ReminderList list = store_.createList("Temp");
  store_.createReminder(ReminderDraft{"a"}, "Temp");
  store_.createReminder(ReminderDraft{"b"}, "Reminders");
  store_.deleteList("Temp");
  EXPECT_FALSE(fs::exists(root_ / "lists" / list.id));
  const auto left = store_.reminders();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].title, "b");
  // A deleted list is first moved aside under a .trash name and then cleared away, so nothing with
  // that name may be left once the call returns.
  for (const auto& entry : fs::directory_iterator{root_}) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".trash")) << entry.path();
  }
}

TEST_F(FolderStoreTest, DefaultListIsMadeOnlyWhenNoListExists) {
  EXPECT_EQ(store_.defaultListName(), "Reminders");
  // Asked twice on purpose: the second call has to find the list that the first one made instead
  // of adding another.
  EXPECT_EQ(store_.defaultListName(), "Reminders");
  EXPECT_EQ(store_.lists().size(), 1u);

  store_.deleteList("Reminders");
  // Deleting the last list is allowed, and merely listing does not bring a default one back; the
  // next reminder created does.
  EXPECT_TRUE(store_.lists().empty());  // the overview may be empty
  const auto created = store_.createReminderInDefaultList(ReminderDraft{"x"});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->listName, "Reminders");
  EXPECT_EQ(store_.lists().size(), 1u);
}

TEST_F(FolderStoreTest, KeepsCreationOrder) {
  // The titles are out of alphabetical order, so sorting by title would be noticed. "Reminders"
  // comes first because the first createList makes it.
  for (const char* title : {"Zeta", "Alpha", "Mid"}) store_.createList(title);
  for (const char* title : {"c", "a", "b", "d"}) store_.createReminder(ReminderDraft{title}, "Mid");
  std::string lists;
  for (const ReminderList& list : store_.lists()) lists += list.title + ",";
  EXPECT_EQ(lists, "Reminders,Zeta,Alpha,Mid,");
  std::string titles;
  for (const ReminderItem& item : store_.reminders("Mid")) titles += item.title;
  EXPECT_EQ(titles, "cabd");
}

TEST_F(FolderStoreTest, ConcurrentRunsMakeOneDefaultListAndKeepEveryReminder) {
  constexpr int kRuns = 4;
  constexpr int kEach = 5;
  std::vector<pid_t> children;
  for (int run = 0; run < kRuns; ++run) {
    // Separate processes, not threads, so that the runs share nothing but the folder. They race
    // for the default list as well, since none exists yet.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        // Each child builds its own store and reports through its exit status: 1 for a reminder
        // that was not created, 2 for an exception. Leaving by _exit keeps it from running the
        // rest of the test program.
        RemindersStore store{Calendar{}};
        for (int i = 0; i < kEach; ++i) {
          if (!store.createReminderInDefaultList(ReminderDraft{"r"})) status = 1;
        }
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // All children are waited for before the folder is examined, otherwise the counts could be taken
  // too early.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(store_.lists().size(), 1u);
  EXPECT_EQ(store_.reminders().size(), static_cast<std::size_t>(kRuns * kEach));
  const auto settings = nlohmann::json::parse(readAll(root_ / "settings.json"));
  // Numbering starts at 1, so one list and 4 * 5 = 20 reminders leave 22 as the next number. Two
  // runs that took the same number would leave it lower.
  EXPECT_EQ(settings.at("nextSequence"), 1 + 1 + kRuns * kEach);  // the list, then each reminder
}

TEST_F(FolderStoreTest, AccessDecisionIsKeptInTheSettings) {
  // The answer in the settings takes the place of a person at the prompt. The key "custom" is
  // unknown to the store and must outlive the rewrite that records the decision.
  writeAll(root_ / "settings.json", R"({"accessPromptAnswer": "deny", "custom": 7})");
  EXPECT_EQ(store_.requestAuthorization(), RemindersAuthorizationStatus::denied);
  EXPECT_EQ(RemindersStore::authorizationStatus(), RemindersAuthorizationStatus::denied);
  const auto settings = nlohmann::json::parse(readAll(root_ / "settings.json"));
  EXPECT_EQ(settings.at("authorization"), "denied");
  EXPECT_EQ(settings.at("custom"), 7);

  // A stored word the store does not know counts as denied, so an unexpected value does not open
  // access.
  const struct {
    const char* stored;
    RemindersAuthorizationStatus status;
  } cases[] = {{"restricted", RemindersAuthorizationStatus::restricted},
               {"write-only", RemindersAuthorizationStatus::writeOnly},
               {"full-access", RemindersAuthorizationStatus::fullAccess},
               {"something-new", RemindersAuthorizationStatus::denied}};
  for (const auto& c : cases) {
    writeAll(root_ / "settings.json", std::string{R"({"authorization": ")"} + c.stored + "\"}");
    EXPECT_EQ(RemindersStore::authorizationStatus(), c.status) << c.stored;
  }
}

TEST_F(FolderStoreTest, PromptErrorAndDamagedSettingsAreReportedNotOverwritten) {
  writeAll(root_ / "settings.json", R"({"accessPromptAnswer": "error"})");
  EXPECT_EQ(expectError([&] { store_.requestAccess(); }), "Reminders access request failed.");

  const std::string damaged = "{\"authorization\": ";
  writeAll(root_ / "settings.json", damaged);
  // Asking for the status only reads, so damaged settings count as undecided. Requesting access
  // would have to write them, and therefore reports the damage and leaves the file alone.
  EXPECT_EQ(RemindersStore::authorizationStatus(), RemindersAuthorizationStatus::notDetermined);
  const std::string error = expectError([&] { store_.requestAccess(); });
  EXPECT_TRUE(error.starts_with("Could not read reminders settings:")) << error;
  EXPECT_EQ(readAll(root_ / "settings.json"), damaged);
}

// A named pipe where a store file belongs is never waited on: reading treats it as
// unreadable, and a change that needs the settings says what is in the way.
TEST_F(FolderStoreTest, ANamedPipeInTheStoreIsNeverWaitedOn) {
  const ReminderList list = store_.createList("Work");
  store_.createReminder(ReminderDraft{"Plant"}, "Work");
  const fs::path folder = root_ / "lists" / list.id;
  // Opening a named pipe for reading normally blocks until a writer comes, so a mistake here would
  // show as a test that hangs, not as one that fails.
  for (const fs::path& file : {folder / "displayname", folder / "list.json"}) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  }
  // The list still counts without a readable title or info, and its reminder is still found.
  EXPECT_EQ(store_.lists().size(), 2u);  // "Reminders", made first, and "Work"
  EXPECT_EQ(store_.reminders().size(), 1u);

  fs::remove(root_ / "settings.json");
  ASSERT_EQ(::mkfifo((root_ / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(RemindersStore::authorizationStatus(), RemindersAuthorizationStatus::notDetermined);
  EXPECT_EQ(expectError([&] { store_.requestAccess(); }),
            "Could not read reminders settings: " + (root_ / "settings.json").string() +
                ": not a regular file");

  // The writer's twin: a pipe at the temporary name neither holds the change nor
  // takes the file's place.
  fs::remove(root_ / "settings.json");
  // Sound settings again, so that only the pipe at the temporary name can stop the save.
  writeAll(root_ / "settings.json", "{}");
  const fs::path temporary = root_ / ".settings.json.tmp";
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  EXPECT_EQ(expectError([&] { store_.requestAccess(); }),
            "Could not save reminders settings: " + temporary.string() + ": not a regular file");
  EXPECT_EQ(readAll(root_ / "settings.json"), "{}");
  // The pipe itself must stay in place: it is refused, not removed or renamed over the settings.
  EXPECT_EQ(fs::status(temporary).type(), fs::file_type::fifo);
}

// A store file the user made read-only is refused as a write into it would
// be, though the folder would let the rename replace it. Run as an ordinary
// user, since for root every file is writable.
TEST_F(FolderStoreTest, AReadOnlyStoreFileIsRefusedAndKept) {
  store_.createList("Work");
  store_.createList("Home");
  const ReminderItem created = store_.createReminder(ReminderDraft{"Plant"}, "Work");
  fs::path file;
  // Only one reminder exists at this point, so the last .ics file found is the right one. The
  // later search for the second reminder has to exclude this path.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "lists"))
    if (entry.path().extension() == ".ics") file = entry.path();
  ASSERT_FALSE(file.empty());
  const std::string reminderBefore = readAll(file);
  // A writable reminder moved, with a new title, into a list the user may not
  // write into: refused before anything changes, naming that list's folder.
  const ReminderList locked = store_.createList("Locked");
  const ReminderItem seed = store_.createReminder(ReminderDraft{"Seed"}, "Work");
  fs::path seedFile;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "lists"))
    if (entry.path().extension() == ".ics" && entry.path() != file) seedFile = entry.path();
  const std::string seedBefore = readAll(seedFile);
  const fs::path lockedFolder = root_ / "lists" / locked.id;
  const std::string settingsBefore = readAll(root_ / "settings.json");
  // Done after all the setup, since each of the changes above needs writable settings. The file of
  // the second reminder stays writable, so that its move can only fail because of the target
  // folder.
  for (const fs::path& readOnly : {root_ / "settings.json", file}) ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // The child sends its messages back through this pipe, because a check that failed inside the
  // child would not count in the parent.
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(said[0]);
    std::error_code ignored;
    // Root passes every permission check, so the child hands the tree to an unprivileged user and
    // becomes that user. The group is dropped before the user, because after setuid it would no
    // longer have the right to do so. The changes of owner and mode are on disk and outlast the
    // child.
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0) ::_exit(2);
      // The folder above it, private to root, must let the user through.
      if (::chmod(root_.parent_path().c_str(), 0711) != 0 || ::chown(root_.c_str(), 65534, 65534) != 0 ||
          ::chmod(lockedFolder.c_str(), 0555) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    } else if (::chmod(lockedFolder.c_str(), 0555) != 0) {
      ::_exit(2);
    }
    // The settings; the reminder edited where it is; the reminder moved.
    ReminderUpdate retitled;
    retitled.title = "Water";
    ReminderUpdate moved;
    moved.listName = "Home";
    std::string errors = expectError([&] { store_.requestAccess(); }) + "\n";
    errors += expectError([&] { store_.updateReminder(created.id, retitled); }) + "\n";
    // Moving a read-only reminder is refused as well, although both folders are writable, and the
    // message names the file.
    errors += expectError([&] { store_.updateReminder(created.id, moved); }) + "\n";
    ReminderUpdate movedAndRetitled;
    movedAndRetitled.title = "Changed";
    movedAndRetitled.listName = "Locked";
    // Here the file could be written but the target folder not. A title saved before the move was
    // attempted would leave half a change, which the comparison with seedBefore would show.
    errors += expectError([&] { store_.updateReminder(seed.id, movedAndRetitled); }) + "\n";
    const bool whole = ::write(said[1], errors.data(), errors.size()) == static_cast<ssize_t>(errors.size());
    ::_exit(whole ? 0 : 3);
  }
  ::close(said[1]);
  std::string errors;
  char chunk[512];
  // Ends when no write end is open any more, which is why the parent closes its own copy first.
  // Reading before waitpid also keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(said[0], chunk, sizeof chunk)) > 0;) errors.append(chunk, static_cast<std::size_t>(n));
  ::close(said[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 2 means the permissions could not be prepared and 3 that the messages were not written
  // whole; in both cases the comparison below would say nothing about the store.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(errors, "Could not save reminders settings: " + (root_ / "settings.json").string() +
                        ": Permission denied\n" + "Could not save reminder: " + file.string() +
                        ": Permission denied\n" + "Could not save reminder: " + file.string() +
                        ": Permission denied\n" + "Could not save reminder: " + lockedFolder.string() +
                        ": Permission denied\n");
  EXPECT_EQ(readAll(seedFile), seedBefore);
  EXPECT_EQ(readAll(root_ / "settings.json"), settingsBefore);
  EXPECT_EQ(readAll(file), reminderBefore);
  EXPECT_EQ(store_.reminders("Home").size(), 0u);
  // The refusal must not leave a temporary file behind either.
  EXPECT_FALSE(fs::exists(root_ / ".settings.json.tmp"));
}

TEST_F(FolderStoreTest, SavingIntoAVanishedListFailsWithItsOwnDescription) {
  const ReminderList list = store_.createList("Work");
  FolderEventStore folderStore{root_};
  platform::Reminder reminder = folderStore.newReminder();
  // The last list is "Work", because "Reminders" was made before it.
  reminder.calendar = folderStore.calendars().back();
  fs::remove_all(root_ / "lists" / list.id);  // another run deleted the list meanwhile
  // The missing folder is reported with its path and not made again, so saving does not bring a
  // deleted list back.
  EXPECT_EQ(expectError([&] { folderStore.saveReminder(reminder, true); }),
            "Could not save reminder: " + (root_ / "lists" / list.id).string() +
                ": No such file or directory");
}

}  // namespace
}  // namespace tallybase
