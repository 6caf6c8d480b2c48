// add: where the title comes from, the prompt, checks before the store is opened,
// and the target list.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"
#include "tallybase/fake_event_store.hpp"

namespace tallyknot::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new object for each test, so each one gets its own folder from testFolder()
// and a newly written standard fixture, with Work as the default list.
class AddTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  RunResult add(std::vector<std::string> arguments, const RunOptions& options = {}) {
    arguments.insert(arguments.begin(), {"tallyknot", "add"});
    return runTallyknot(files_.root(), std::move(arguments), options);
  }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(AddTest, CreatesInTheDefaultListAndPrintsIt) {
  EXPECT_EQ(add({"Buy eggs"}).out, "\u2713 Buy eggs [Work] \u2014 no due date\n");
  const json created = json::parse(add({"--title", "Call dad", "-l", "Personal", "--due",
                                        "tomorrow", "-p", "MED", "-n", "after lunch", "--json"})
                                       .out);
  EXPECT_EQ(created["title"], "Call dad");
  EXPECT_EQ(created["listName"], "Personal");
  // The run's clock stands at 2026-01-04 12:00 UTC, so "tomorrow" is the start of January 5, not
  // 24 hours from now.
  EXPECT_EQ(created["dueDate"], "2026-01-05T00:00:00Z");
  EXPECT_EQ(created["priority"], "medium");
  EXPECT_EQ(created["notes"], "after lunch");
  EXPECT_EQ(created["isCompleted"], false);

  // The comparison starts at the first tab because the field before it is left out as not
  // predictable here. The seconds are dropped: 18:30:59 is stored as 18:30:00.
  const RunResult plain = add({"Water plants", "--due", "2026-01-06 18:30:59", "--plain"});
  EXPECT_EQ(plain.out.substr(plain.out.find('\t')),
            "\tWork\t0\tnone\t2026-01-06T18:30:00.000Z\tWater plants\n");
  EXPECT_EQ(add({"Quietly", "-q"}).out, "");
  // The fixture puts three reminders in Work, the completed one included, and this test adds "Buy
  // eggs", "Water plants" and "Quietly", which makes 6. "Call dad" went to Personal. The quiet add
  // printed nothing, so this count is what shows that it was saved.
  EXPECT_EQ(runTallyknot(files_.root(), {"tallyknot", "list", "Work", "-q"}).out, "6\n");
}

// Unlike the prompt's answer, an argument keeps its outer spaces. A second bare word is ignored
// rather than joined to the first, and an empty --title counts as given, so it does not lead to
// the missing-title error.
TEST_F(AddTest, TitleArgumentIsTakenAsTyped) {
  EXPECT_EQ(json::parse(add({"  spaced  ", "--json"}).out)["title"], "  spaced  ");
  EXPECT_EQ(json::parse(add({"Buy", "milk", "--json"}).out)["title"], "Buy");
  EXPECT_EQ(json::parse(add({"--title", "", "--json"}).out)["title"], "");
}

TEST_F(AddTest, MistakesFailBeforeTheStoreIsOpened) {
  // The settings hold no granted access, so the messages below have to come from the argument
  // checks. The snapshot includes settings.json, so it would also show a changed access state.
  files_.writeSettings("not-determined", "deny");
  const auto before = files_.snapshot();
  // These stand close to accepted forms: a date and time joined by "T" is refused while the first
  // test's form with a space passes, and " high" fails for its leading space although "MED" is
  // taken in capitals.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"Milk", "--title", "Milk"}, "Provide title either as argument or via --title\n"},
      {{}, "Missing title. Provide it as an argument or via --title.\n"},
      {{"Milk", "--due", "next week"}, "Invalid date: \"next week\".\n"},
      {{"Milk", "--due", "2026-01-04T14:30"}, "Invalid date: \"2026-01-04T14:30\".\n"},
      // Past the last year the store can keep, a due date would be saved as none.
      {{"Milk", "--due", "3001-01-01 09:00"}, "Invalid date: \"3001-01-01 09:00\".\n"},
      {{"Milk", "-p", " high"}, "Invalid priority: \" high\" (use none|low|medium|high)\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = add(c.arguments);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "") << "no prompt without a terminal";
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(AddTest, PromptsForTheTitleOnATerminal) {
  RunOptions options;
  options.terminal = true;
  options.input = "  Water plants \n";
  // The streams are plain strings, so nothing echoes the typed line and the result follows "Title:
  // " directly. The answer loses its outer spaces.
  EXPECT_EQ(add({}, options).out, "Title: \u2713 Water plants [Work] \u2014 no due date\n");

  // Input that ends at once and a line of blanks end alike: one prompt, no second try, and a
  // shorter message than the one given when no prompt was possible.
  for (const char* input : {"", " \t \n"}) {
    options.input = input;
    const RunResult result = add({}, options);
    EXPECT_EQ(result.out, "Title: ");
    EXPECT_EQ(result.err, "Missing title.\n");
    EXPECT_EQ(result.status, 1);
  }

  // The input would make a valid title, so the error shows that --no-input wins over the terminal.
  // The empty output shows that the prompt was not even printed.
  options.input = "Never read\n";
  const RunResult refused = add({"--no-input"}, options);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Missing title. Provide it as an argument or via --title.\n");
}

TEST_F(AddTest, UnknownListFailsWithoutCreating) {
  // Equal snapshots show that neither the reminder nor a list named "Shopping" was written.
  const auto before = files_.snapshot();
  const RunResult result = add({"Milk", "--list", "Shopping"});
  EXPECT_EQ(result.err, "List not found: \"Shopping\".\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(AddTest, DefaultListIsThatListNotTheFirstOfItsTitle) {
  const std::string otherWork = "0D000000-0000-4000-8000-00000000000D";
  // Sequence 3 puts this list behind the fixture's Work, which has 1, so a lookup by title could
  // settle on the wrong one. Both the reported listID and the folder of the saved file are
  // checked.
  files_.addList(otherWork, "Work", 3);
  files_.writeSettings("full-access", "grant", otherWork);
  const json created = json::parse(add({"Into the default", "--json"}).out);
  EXPECT_EQ(created["listID"], otherWork);
  EXPECT_TRUE(fs::exists(files_.root() / "lists" / otherWork /
                         (created["id"].get<std::string>() + ".ics")));
}

// An empty store that cannot make its first list (here a file where the lists
// folder belongs) says why, instead of asking for a list the user cannot give.
TEST(AddWithoutDefaultList, AStoreThatCannotMakeOneSaysWhy) {
  StoreFiles files{testFolder() / "store-without-lists-folder"};
  // This has to come before the next line: it creates the store's root folder, which an ofstream
  // would not do.
  files.writeSettings("full-access");
  std::ofstream{files.root() / "lists"} << "not a folder";
  const RunResult result = runTallyknot(files.root(), {"tallyknot", "add", "Milk"});
  EXPECT_EQ(result.err, "Could not save list: " + (files.root() / "lists").string() + ": Not a directory\n");
  EXPECT_EQ(result.status, 1);
}

TEST(AddWithoutDefaultList, AsksForAList) {
  // The fake has no list and no default identifier, so there is nothing for the command to fall
  // back on.
  auto store = std::make_shared<tallybase::platform::FakeEventStore>();
  const RunResult result = runTallyknotOn(store, {"tallyknot", "add", "Milk"});
  EXPECT_EQ(result.err, "No default list found. Specify --list.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(store->items.empty());
}

TEST(AddOnAFreshStore, MakesTheDefaultList) {
  // StoreFiles writes nothing by itself, so the store's folder does not exist yet. The run has to
  // produce both the "Reminders" list and the stored access state.
  StoreFiles files{testFolder() / "fresh"};
  const RunResult result = runTallyknot(files.root(), {"tallyknot", "add", "First"});
  EXPECT_EQ(result.out, "\u2713 First [Reminders] \u2014 no due date\n");
  EXPECT_EQ(files.storedAuthorization(), "full-access");
}

TEST(AddPlatformFailure, PassesTheStoreTextThrough) {
  auto store = std::make_shared<tallybase::platform::FakeEventStore>();
  // The list and the default identifier are needed for the run to reach the save; without them it
  // would end at the missing default list.
  store->lists.push_back({"LIST-1", "Inbox", "local", true});
  store->defaultListID = "LIST-1";
  store->failOn(tallybase::platform::FakeEventStore::Operation::saveReminder, 1,
                "Could not save reminder: disk full");
  const RunResult result = runTallyknotOn(store, {"tallyknot", "add", "Milk"});
  EXPECT_EQ(result.err, "Could not save reminder: disk full\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace tallyknot::testing
