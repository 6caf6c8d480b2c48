// Listing 10,000 reminders of one list, against reading the same files' bytes.
// The "vs_bytes" counter is the listing time divided by the plain read time of the
// same run (the goal is at most 5). Deleting 500 of them as the delete command does
// (list all, then delete), against listing them: "vs_listing" (goal: at most 2).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tallybase/reminders_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallybase;

constexpr int kReminders = 10000;
constexpr const char* kList = "Bench";

// A temporary store on disk, filled once and shared by the benchmarks. The constructor creates the
// folder and its files, and the destructor removes them.
struct Fixture {
  fs::path root;
  fs::path listFolder;
  std::string templateBytes;
  std::string templateId;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tallybase-bench-XXXXXX").string();
    // The call replaces the X characters in place, so the pattern holds the real folder name
    // afterwards. Without a folder there is nothing to measure, hence the abort.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    ::setenv("TALLYKNOT_STORE", root.c_str(), 1);
    // One reminder written by the store is the template for the rest, so the files
    // are exactly what the store writes.
    RemindersStore store{Calendar{}};
    const ReminderList list = store.createList(kList);
    ReminderDraft draft{"Template title that is about as long as usual",
                        "Some notes, with punctuation; and a second clause.",
                        currentInstant(), ReminderPriority::medium};
    const ReminderItem first = store.createReminder(draft, kList);
    listFolder = root / "lists" / list.id;
    templateBytes = read(listFolder / (first.id + ".ics"));
    templateId = first.id;
    // Starts at 1 because the template reminder is itself one of the 10,000; the copies are
    // numbered 1 to 9999.
    for (int i = 1; i < kReminders; ++i) writeCopy(i);
  }

  // Writes the index in hexadecimal at both ends of a UUID-shaped text: 19 gives
  // "00000013-0000-4000-8000-000000000013". The same index gives the same id, which lets the
  // delete benchmark name its files and write them again.
  static std::string copyId(int i) { return fmt::format("{:08X}-0000-4000-8000-{:012X}", i, i); }

  void writeCopy(int i) const {
    const std::string id = copyId(i);
    std::string copy = templateBytes;
    // Each pass replaces one occurrence and searches again from the front, so the loop ends only
    // as long as the new id does not contain the template's id.
    for (std::size_t at = copy.find(templateId); at != std::string::npos; at = copy.find(templateId)) {
      copy.replace(at, templateId.size(), id);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream{listFolder / (id + ".ics"), std::ios::binary} << copy;
  }
  ~Fixture() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
};

Fixture& fixture() {
  // Built on the first call and destroyed at normal program exit, so the files are written once
  // per run.
  static Fixture instance;
  return instance;
}

std::size_t readAllBytes(const fs::path& folder) {
  std::size_t total = 0;
  char buffer[16384];
  for (const auto& entry : fs::directory_iterator{folder}) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Ends at zero, the end of the file, and also at -1, a read error; bytes counted up to then
    // stay in the total.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) total += got;
    ::close(fd);
  }
  return total;
}

double secondsToReadBytes() {
  // Starts above any realistic time so that the first run replaces it. Keeping the fastest of
  // three runs lessens the effect of a cold cache or a busy machine.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readAllBytes(fixture().listFolder));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_ReadFileBytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readAllBytes(fixture().listFolder));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_ListRemindersOfOneList(benchmark::State& state) {
  // Measuring the baseline first also makes sure that the fixture exists, with its environment
  // variable and files, before the store below is created.
  const double baseline = secondsToReadBytes();
  RemindersStore store{Calendar{}};
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto items = store.reminders(std::string{kList});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A listing that misses reminders would look fast, so a wrong count marks the run as failed.
    if (items.size() != static_cast<std::size_t>(kReminders)) state.SkipWithError("count");
  }
  // Mean seconds per listing over the baseline: 3 iterations taking 0.6 s in total against a
  // baseline of 0.05 s give 0.2 / 0.05 = 4.
  state.counters["vs_bytes"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_ListRemindersOfOneList)->Unit(benchmark::kMillisecond);

// Has to divide kReminders evenly for the spacing of the deleted ids: 10000 / 500 is a step of 20.
constexpr int kDeleted = 500;

double secondsToList() {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    // A new store object for each run, created before the clock starts, so its construction is not
    // part of the time.
    RemindersStore store{Calendar{}};
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.reminders());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_DeleteFiveHundredOfTenThousand(benchmark::State& state) {
  const double baseline = secondsToList();
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> ids;
    // Picks every twentieth copy: i = 1 gives index 19 and i = 500 gives 9999, the last copy
    // written. The template reminder keeps its own id and is not deleted.
    for (int i = 1; i <= kDeleted; ++i) ids.push_back(Fixture::copyId(i * (kReminders / kDeleted) - 1));
    RemindersStore store{Calendar{}};
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.reminders());
    const int deleted = store.deleteReminders(ids);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (deleted != kDeleted) state.SkipWithError("count");
    state.PauseTiming();
    // Puts the deleted files back so that the next iteration again finds 10,000. The clock for the
    // total has already been read, and the pause keeps this work out of the library's own timing.
    for (int i = 1; i <= kDeleted; ++i) fixture().writeCopy(i * (kReminders / kDeleted) - 1);
    state.ResumeTiming();
  }
  // The timed part includes a full listing, so a value near 1 means that the deletions add little
  // to it.
  state.counters["vs_listing"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_DeleteFiveHundredOfTenThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
