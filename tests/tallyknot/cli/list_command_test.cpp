// list: the overview and its counts, one list's contents, and create, rename and
// delete with their precedence and confirmation.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

namespace fs = std::filesystem;

// Runs the list command against a store folder that is filled again for each test, then compares
// the printed text, the exit status and what is left on disk. The list() helper puts the program
// and command names in front of the arguments and passes the store root on, so several calls in
// one test work on the same store and see each other's changes. Tests that chain commands
// therefore depend on their order. Where the printed text is not proof enough, hasList looks for
// the list's entry on disk by identifier.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  RunResult list(std::vector<std::string> arguments, const RunOptions& options = {}) {
    arguments.insert(arguments.begin(), {"tallyknot", "list"});
    return runTallyknot(files_.root(), std::move(arguments), options);
  }

  bool hasList(const std::string& id) const { return fs::exists(files_.root() / "lists" / id); }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(ListTest, OverviewCountsOpenAndOverdueReminders) {
  // Work holds three reminders, but the completed one is left out of the count, which gives 2. The
  // overdue part is printed for Work only, since Personal has none overdue.
  EXPECT_EQ(list({}).out, "Personal \u2014 2 reminders\nWork \u2014 2 reminders (1 overdue)\n");
  EXPECT_EQ(list({"--plain"}).out, "Personal\t2\t0\nWork\t2\t1\n");
  EXPECT_EQ(list({"-q"}).out, "2\n");
  // Both sides are parsed before comparing, so key order and spacing do not matter here. The order
  // of the array does: Work comes before Personal, whereas the text forms sort by title.
  EXPECT_EQ(nlohmann::json::parse(list({"--json"}).out),
            nlohmann::json::parse(R"([
              {"id": ")" + ids::work +
                                  R"(", "title": "Work", "reminderCount": 2, "overdueCount": 1},
              {"id": ")" + ids::personal +
                                  R"(", "title": "Personal", "reminderCount": 2, "overdueCount": 0}
            ])"));
}

TEST_F(ListTest, OverviewOfAStoreWithoutLists) {
  // This store receives settings but no fixture, so access is granted and there is nothing to
  // list. It needs its own runner because list() is bound to files_.
  StoreFiles empty{testFolder() / "empty"};
  empty.writeSettings("full-access");
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tallyknot", "list"});
    return runTallyknot(empty.root(), std::move(arguments)).out;
  };
  EXPECT_EQ(run({}), "No reminder lists found\n");
  EXPECT_EQ(run({"--plain"}), "");
  EXPECT_EQ(run({"--json"}), "[]\n");
  EXPECT_EQ(run({"--quiet"}), "0\n");
}

// Without a list name there is nothing to change, so the flags are accepted and ignored. In the
// second call X is the value of --rename and is not taken as the name of a list to show.
TEST_F(ListTest, ChangeFlagsWithoutANameShowTheOverview) {
  const auto before = files_.snapshot();
  EXPECT_EQ(list({"--delete", "--plain"}).out, "Personal\t2\t0\nWork\t2\t1\n");
  EXPECT_EQ(list({"--rename", "X", "--create", "-q"}).out, "2\n");
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(ListTest, ContentsOfOneList) {
  // Contents include the completed reminder that the overview leaves out. Rows run by due date,
  // with the undated one last.
  EXPECT_EQ(list({"Work"}).out,
            "[1] [x] Done thing [Work] \u2014 Jan 2, 2026 at 10:00 AM\n"
            "[2] [ ] Pay rent/bills [Work] \u2014 Jan 3, 2026 at 8:00 AM priority=medium\n"
            "[3] [ ] Buy milk [Work] \u2014 no due date priority=low\n");
  EXPECT_EQ(list({"Personal", "--quiet"}).out, "2\n");
  const auto json = nlohmann::json::parse(list({"Work", "--json"}).out);
  // Stops the test here on a wrong size, because json[0] below needs an element to read.
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["id"], ids::payRent);  // as fetched, not sorted
  const RunResult missing = list({"Nope"});
  EXPECT_EQ(missing.err, "List not found: \"Nope\".\n");
  EXPECT_EQ(missing.status, 1);
}

// Each step uses the list as the one before left it: Work becomes Office, and Office is then
// deleted. Had --create won in the first call, a second list would show up in the plain overview.
TEST_F(ListTest, DeleteWinsOverRenameWhichWinsOverCreate) {
  RunResult result = list({"Work", "--rename", "Office", "--create"});
  EXPECT_EQ(result.out, "Renamed list \"Work\" to \"Office\"\n");
  EXPECT_EQ(list({"--plain"}).out, "Office\t2\t1\nPersonal\t2\t0\n");

  result = list({"Office", "--delete", "--rename", "Elsewhere"});
  EXPECT_EQ(result.out, "Deleted list \"Office\"\n");
  // Looked up by identifier, because the title is no longer the one the fixture gave it.
  EXPECT_FALSE(hasList(ids::work));
  EXPECT_EQ(list({"--plain"}).out, "Personal\t2\t0\n");
}

TEST_F(ListTest, ChangesPrintOnlyInStandardForm) {
  EXPECT_EQ(list({"Work", "--rename", "Office", "--plain"}).out, "");
  EXPECT_EQ(list({"Office", "--rename", "Work", "--json"}).out, "");
  EXPECT_EQ(list({"Work", "--delete", "-q"}).out, "");
  // Silence alone does not show that the deletion took place, so the disk is checked.
  EXPECT_FALSE(hasList(ids::work));
  EXPECT_EQ(list({"Projects", "--create", "--plain"}).out, "");
}

TEST_F(ListTest, CreateAlwaysMakesANewList) {
  // The fixture already has a list called Work. Titles need not be unique, so this adds a second
  // one instead of failing or reusing the first.
  EXPECT_EQ(list({"Work", "--create"}).out, "Created list \"Work\"\n");
  // Create does print in JSON form, as an array of one summary with the same keys as the overview.
  // The new identifier is read from it to find the list on disk.
  const auto json = nlohmann::json::parse(list({"Projects", "--create", "--json"}).out);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["title"], "Projects");
  EXPECT_EQ(json[0]["reminderCount"], 0);
  EXPECT_EQ(json[0]["overdueCount"], 0);
  EXPECT_TRUE(hasList(json[0]["id"].get<std::string>()));
  // The two lists called Work can be told apart by their counts: 2 and 1 for the old one, 0 and 0
  // for the new one.
  EXPECT_EQ(list({"--plain"}).out, "Personal\t2\t0\nProjects\t0\t0\nWork\t2\t1\nWork\t0\t0\n");
}

TEST_F(ListTest, DeleteAsksOnATerminal) {
  // Among these answers only "Yes" deletes; a bare Enter, "n" and an unrelated word all keep the
  // list. The three flags skip the question altogether, so the prompt is missing from their
  // expected output.
  const struct {
    const char* input;
    std::vector<std::string> extra;
    bool deleted;
    std::string out;
  } cases[] = {
      {"", {}, false, "Delete list \"Work\"? [y/N] "},
      {"\n", {}, false, "Delete list \"Work\"? [y/N] "},
      {"sure\n", {}, false, "Delete list \"Work\"? [y/N] "},
      {"n\n", {}, false, "Delete list \"Work\"? [y/N] "},
      {"Yes\n", {}, true, "Delete list \"Work\"? [y/N] Deleted list \"Work\"\n"},
      {"", {"--force"}, true, "Deleted list \"Work\"\n"},
      {"", {"-f"}, true, "Deleted list \"Work\"\n"},
      {"", {"--no-input"}, true, "Deleted list \"Work\"\n"},
  };
  for (const auto& c : cases) {
    StoreFiles files{testFolder() / "store"};
    // Written again for each case, since an earlier one may have deleted Work.
    writeStandardFixture(files);
    std::vector<std::string> argv{"tallyknot", "list", "Work", "-d"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    RunOptions options;
    options.input = c.input;
    options.terminal = true;
    const RunResult result = runTallyknot(files.root(), argv, options);
    EXPECT_EQ(result.out, c.out) << c.input;
    // Declining is not an error, so the status is 0 whether or not the list went.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::exists(files.root() / "lists" / ids::work), !c.deleted) << c.input;
  }
}

TEST_F(ListTest, SystemListsCannotChange) {
  // Added on top of the fixture as a list that the command refuses to change. Rename and delete
  // each have their own message, and a name that matches no list is reported as not found instead.
  files_.addList("0C000000-0000-4000-8000-00000000000C", "Siri", 3, false);
  EXPECT_EQ(list({"Siri", "--rename", "Mine"}).err, "Cannot modify system list\n");
  EXPECT_EQ(list({"Siri", "--delete"}).err, "Cannot delete system list\n");
  EXPECT_EQ(list({"Gone", "--delete"}).err, "List not found: \"Gone\".\n");
}

TEST_F(ListTest, AccessComesFirst) {
  // Replaces the access state written by SetUp. The lists are still in the store, so the empty
  // output shows that the access check stops the command before it prints them.
  files_.writeSettings("restricted");
  const RunResult result = list({});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Reminders access denied."), std::string::npos);
}

}  // namespace
}  // namespace tallyknot::testing
