/*
 * Builds reminder stores as files and runs tallyknot against them in one of two ways. In-process
 * runs install an event store factory, hand CommandRouter string streams, a fixed clock and a
 * private environment, and collect its status and text. Child runs start the built program with
 * files or a pseudo-terminal as its standard streams and turn its wait status into a number.
 * setTestRoot must be called before the first testFolder(), since the numbered folders, also used
 * by runProgram, are made under that root.
 */
#include "cli_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/command_context.hpp"
#include "cli/command_router.hpp"
#include "tallybase/folder_event_store.hpp"

extern char** environ;

namespace tallyknot::testing {
namespace {

namespace fs = std::filesystem;

// The path is built on first use, so it can be set from anywhere without depending on the order in
// which globals are initialised. It is empty until setTestRoot is called.
fs::path& rootSlot() {
  static fs::path root;
  return root;
}

// A file that cannot be opened reads as "". runProgram relies on this when output goes to the full
// device, as no stdout file is made then.
std::string readFile(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream{path, std::ios::binary} << bytes;
}

// This process's environment with `overrides` laid over it, for execve.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  // Keying by name lets an override replace the inherited value instead of adding a second line
  // for it. Each entry is split at its first "=", so "A=b=c" gives the name A and the value "b=c";
  // an entry without "=" is dropped.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> lines;
  for (const auto& [name, value] : merged) lines.push_back(name + "=" + value);
  return lines;
}

// The array points into `texts`, which must therefore outlive it and stay unchanged. The closing
// null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Waits for the child to end, starting again when a signal interrupts the wait. Death by a signal
// is reported as shells do, as 128 plus its number: signal 9 gives 137.
int exitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Values go in as they are, without iCalendar escaping or folding of long lines, so a fixture's
// title and notes must already be valid text for their line.
std::string ics(const StoreFiles::Reminder& reminder) {
  std::string lines =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Mossling tests//EN\r\n"
      "BEGIN:VTODO\r\n";
  lines += "UID:" + reminder.uid + "\r\n";
  lines += "X-TALLYKNOT-SEQUENCE:" + std::to_string(reminder.sequence) + "\r\n";
  lines += "SUMMARY:" + reminder.title + "\r\n";
  if (reminder.notes) lines += "DESCRIPTION:" + *reminder.notes + "\r\n";
  lines += "PRIORITY:" + std::to_string(reminder.priority) + "\r\n";
  if (reminder.due) lines += "DUE:" + *reminder.due + "\r\n";
  if (reminder.completed) {
    lines += "STATUS:COMPLETED\r\nCOMPLETED:" + *reminder.completed + "\r\n";
  } else {
    lines += "STATUS:NEEDS-ACTION\r\n";
  }
  return lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

}  // namespace

void setTestRoot(const std::string& root) { rootSlot() = root; }

const fs::path& testRoot() { return rootSlot(); }

// The counter runs for the whole process, so two calls in one test give two folders, such as
// case-1 and case-2.
fs::path testFolder() {
  static int counter = 0;
  fs::path folder = testRoot() / ("case-" + std::to_string(++counter));
  fs::create_directories(folder);
  return folder;
}

tallybase::Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return tallybase::Instant{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} +
                            seconds{ss}};
}

tallybase::Instant fixedNow() { return utc(2026, 1, 4, 12); }

// Replaces the whole file, so a test that changes one setting must pass the others again. Without
// a default list the key is left out rather than written empty. The next sequence, 100, lies above
// the 1 to 5 of the standard fixture.
void StoreFiles::writeSettings(const std::string& authorization, const std::string& promptAnswer,
                               const std::optional<std::string>& defaultListID) {
  nlohmann::json settings{{"version", 1},
                          {"authorization", authorization},
                          {"accessPromptAnswer", promptAnswer},
                          {"nextSequence", 100}};
  if (defaultListID) settings["defaultListID"] = *defaultListID;
  writeFile(root_ / "settings.json", settings.dump(2));
}

std::string StoreFiles::storedAuthorization() const {
  const fs::path path = root_ / "settings.json";
  if (!fs::exists(path)) return "";
  // A file without the key also gives ""; text that is not JSON makes parse throw and fails the
  // test.
  return nlohmann::json::parse(readFile(path)).value("authorization", "");
}

void StoreFiles::addList(const std::string& id, const std::string& title, int sequence,
                         bool modifiable) {
  const fs::path folder = root_ / "lists" / id;
  writeFile(folder / "displayname", title);
  const nlohmann::json info{
      {"sequence", sequence}, {"sourceID", "local"}, {"allowsContentModifications", modifiable}};
  writeFile(folder / "list.json", info.dump());
}

void StoreFiles::addReminder(const Reminder& reminder) {
  writeFile(root_ / "lists" / reminder.listID / (reminder.uid + ".ics"), ics(reminder));
}

// Keys are paths relative to the root. Only regular files count, so an added empty folder goes
// unnoticed, and a missing root gives the same empty map as an empty one.
std::map<std::string, std::string> StoreFiles::snapshot() const {
  std::map<std::string, std::string> files;
  if (!fs::exists(root_)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root_).string()] = readFile(entry.path());
    }
  }
  return files;
}

// The initialisers follow the order of Reminder's fields: identifier, list, sequence, title,
// notes, priority, due, completed. In iCalendar priorities 1, 5 and 9 are high, medium and low,
// and 0 is none. Due times carry no "Z" and so are local, which the suites' TZ=UTC makes equal to
// UTC.
void writeStandardFixture(StoreFiles& files) {
  files.writeSettings("full-access", "grant", ids::work);
  files.addList(ids::work, "Work", 1);
  files.addList(ids::personal, "Personal", 2);
  files.addReminder({ids::payRent, ids::work, 1, "Pay rent/bills", "see http://example.org", 5,
                     "20260103T080000", std::nullopt});
  files.addReminder(
      {ids::buyMilk, ids::work, 2, "Buy milk", std::nullopt, 9, std::nullopt, std::nullopt});
  files.addReminder({ids::doneThing, ids::work, 3, "Done thing", std::nullopt, 0, "20260102T100000",
                     "20260102T110000Z"});
  files.addReminder({ids::callMom, ids::personal, 4, "Call mom", std::nullopt, 1, "20260105T090000",
                     std::nullopt});
  files.addReminder({ids::todayTask, ids::personal, 5, "Today task", std::nullopt, 0,
                     "20260104T150000", std::nullopt});
}

namespace {

RunResult runWithFactory(tallybase::platform::EventStoreFactory factory,
                         std::vector<std::string> argv, const RunOptions& options) {
  // The factory is shared by the whole process, so in-process runs must not overlap. It is set
  // before the router runs and cleared afterwards, so that the next run does not inherit this
  // store.
  tallybase::platform::setEventStoreFactory(std::move(factory));
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in{options.input};
  CommandContext context;
  context.out = &out;
  context.err = &err;
  context.in = &in;
  context.standardInputIsTerminal = options.terminal;
  // Looks only in the options, so a variable set in the real environment cannot change a result
  // through the context.
  context.environment =
      [environment = options.environment](const std::string& name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  // Captured as a value, so time stands still during the run and relative dates come out the same
  // at every reading.
  const tallybase::Instant now = options.now.value_or(fixedNow());
  context.clock = [now] { return now; };
  context.calendar = tallybase::Calendar{1};
  RunResult result;
  result.status = CommandRouter{std::move(context)}.run(std::move(argv));
  tallybase::platform::setEventStoreFactory(nullptr);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace

// Each call of the factory makes a new store on the same folder, so one run's results reach the
// next through the files.
RunResult runTallyknot(const fs::path& root, std::vector<std::string> argv,
                       const RunOptions& options) {
  return runWithFactory(
      [root] { return std::make_shared<tallybase::platform::FolderEventStore>(root); },
      std::move(argv), options);
}

RunResult runTallyknotOn(std::shared_ptr<tallybase::platform::EventStore> store,
                         std::vector<std::string> argv, const RunOptions& options) {
  // Each call of the factory hands out this same object, so the caller can look into it after the
  // run.
  return runWithFactory([store] { return store; }, std::move(argv), options);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment,
                     const std::string& input) {
  return runProgram(program, argv, environment, input, OutputTarget::file);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment,
                     const std::string& input, OutputTarget output) {
  const fs::path folder = testFolder();
  const fs::path inPath = folder / "stdin";
  const fs::path outPath = folder / "stdout";
  const fs::path errPath = folder / "stderr";
  writeFile(inPath, input);
  std::vector<std::string> arguments = argv;
  // The strings and pointer arrays are made before the fork, which leaves the child little more
  // than system calls to do before execve.
  std::vector<std::string> variables = childEnvironment(environment);
  auto argumentPointers = pointers(arguments);
  auto variablePointers = pointers(variables);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    // The device opens normally and then refuses each write with "no space left". The stdout file
    // is not created in that case, so the result's `out` is empty.
    const int out = output == OutputTarget::full
                        ? ::open("/dev/full", O_WRONLY)
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves without running the test process's exit handlers or flushing its copied buffers
    // a second time. Status 126 means a stream could not be opened, and 127 below that the program
    // could not be started.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Closed only after the dup2 calls, so the program starts with descriptor 1 unused and its
    // writes there fail, unless it opens something in that place.
    if (output == OutputTarget::closed) ::close(STDOUT_FILENO);
    ::execve(program.c_str(), argumentPointers.data(), variablePointers.data());
    ::_exit(127);
  }
  RunResult result;
  // The output files are read only after the child has ended, so they hold all that it wrote.
  // Files also spare the parent from draining pipes while it waits.
  result.status = exitStatus(pid);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

RunResult runProgramOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = childEnvironment(environment);
  auto argumentPointers = pointers(arguments);
  auto variablePointers = pointers(variables);

  int master = -1;
  // All three standard streams of the child become the terminal, so error text arrives in `out`
  // and `err` stays empty. If no child could be made, the result keeps its status of -1.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(program.c_str(), argumentPointers.data(), variablePointers.data());
    ::_exit(127);
  }
  RunResult result;
  if (pid < 0) return result;
  // Typed ahead: the terminal keeps it until the program reads.
  if (!input.empty() && ::write(master, input.data(), input.size()) < 0) {
    ADD_FAILURE() << "could not type into the terminal";
  }
  char buffer[4096];
  // The output is drained before the child is waited for. A program that fills the terminal's
  // buffer blocks until someone reads, so waiting first could hang both sides.
  for (;;) {
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count > 0) {
      result.out.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed its side
    }
  }
  ::close(master);
  result.status = exitStatus(pid);
  return result;
}

}  // namespace tallyknot::testing
