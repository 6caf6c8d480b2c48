#pragma once
// Helpers shared by the tallyknot command-line suites: a reminders store written as
// files with fixed identifiers, the router run in-process against it, and the built
// program run as a child process (with or without a pseudo-terminal).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tallybase/event_store.hpp"
#include "tallybase/instant.hpp"

namespace tallyknot::testing {

void setTestRoot(const std::string& root);
// The per-process temporary folder that HOME and TMPDIR point to.
const std::filesystem::path& testRoot();

// A fresh folder for the running test.
std::filesystem::path testFolder();

// An instant from a UTC wall-clock time (the suites run with TZ=UTC).
tallybase::Instant utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0);

// The in-process runs' present instant: Sunday 2026-01-04 12:00 UTC.
tallybase::Instant fixedNow();

// A folder store written file by file, as a fixture.
class StoreFiles {
 public:
  explicit StoreFiles(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // settings.json with the access state, the prompt's answer and the default list.
  void writeSettings(const std::string& authorization, const std::string& promptAnswer = "grant",
                     const std::optional<std::string>& defaultListID = std::nullopt);
  // The access state stored now, or "" when none is.
  std::string storedAuthorization() const;

  void addList(const std::string& id, const std::string& title, int sequence,
               bool modifiable = true);

  struct Reminder {
    std::string uid;
    std::string listID;
    int sequence = 0;
    std::string title;
    std::optional<std::string> notes;
    int priority = 0;
    std::optional<std::string> due;        // iCalendar text, "20260105T090000"
    std::optional<std::string> completed;  // UTC iCalendar text, "20260102T100000Z"
  };
  void addReminder(const Reminder& reminder);

  // Every file of the store with its bytes, to prove that nothing changed.
  std::map<std::string, std::string> snapshot() const;

 private:
  std::filesystem::path root_;
};

// The identifiers of the standard fixture.
namespace ids {
inline const std::string work = "0A000000-0000-4000-8000-00000000000A";
inline const std::string personal = "0B000000-0000-4000-8000-00000000000B";
inline const std::string callMom = "A1000000-0000-4000-8000-000000000001";    // Personal
inline const std::string payRent = "B2000000-0000-4000-8000-000000000002";    // Work
inline const std::string buyMilk = "C3000000-0000-4000-8000-000000000003";    // Work
inline const std::string doneThing = "D4000000-0000-4000-8000-000000000004";  // Work
inline const std::string todayTask = "E5000000-0000-4000-8000-000000000005";  // Personal
}  // namespace ids

// Two lists, Work (first in store order) and Personal, with full access and Work as
// the default list. In display order (the indexes the commands accept):
//   1 "Done thing"       Work      completed, due Jan 2 10:00, priority none
//   2 "Pay rent/bills"   Work      due Jan 3 08:00 (overdue), medium, notes with a "/"
//   3 "Today task"       Personal  due Jan 4 15:00, none
//   4 "Call mom"         Personal  due Jan 5 09:00, high
//   5 "Buy milk"         Work      no due date, low
// Store order: Pay rent/bills, Buy milk, Done thing, Call mom, Today task.
void writeStandardFixture(StoreFiles& files);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::string input;
  bool terminal = false;
  std::map<std::string, std::string> environment;
  std::optional<tallybase::Instant> now;  // fixedNow() when absent
};

// The router in-process against the folder store at `root`.
RunResult runTallyknot(const std::filesystem::path& root, std::vector<std::string> argv,
                       const RunOptions& options = {});

// The router in-process against the given platform store (a fake, in tests that
// need a failure the folder store cannot produce).
RunResult runTallyknotOn(std::shared_ptr<tallybase::platform::EventStore> store,
                         std::vector<std::string> argv, const RunOptions& options = {});

// The built program as a child process: standard input from `input` (not a
// terminal), `environment` added to this process's environment.
RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment,
                     const std::string& input = "");

// Where the program's standard output goes: a file read back afterwards, a device
// that is always full, or nowhere (closed).
enum class OutputTarget { file, full, closed };
RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment,
                     const std::string& input, OutputTarget output);

// The built program on a pseudo-terminal: `input` is typed before it starts (a
// "\x04" at the start of a line ends the input). Output is what the terminal
// shows, with the terminal's "\r\n" line ends and the echo of what was typed.
RunResult runProgramOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input);

}  // namespace tallyknot::testing
