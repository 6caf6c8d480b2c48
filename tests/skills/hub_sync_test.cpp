#include "skills/hub_sync.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/timing.hpp"
#include "folder_entries.hpp"
#include "snapshot_archive.hpp"
#include "skills/skill_installs.hpp"
#include "support/account_standin.hpp"
#include "support/app_test.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

using test::entries;

// Dumping the key through json quotes and escapes it, so blank keys such as " \t" survive the trip
// into the file. The text around it has unquoted names, so whatever reads it must accept more than
// strict JSON.
void write_api_key(const fs::path& home, const std::string& key) {
  test::write_file(home / ".tidewell" / "tidewell.json",
                   R"({models: {providers: {"mossling-managed": {apiKey: )" + json(key).dump() +
                       "}}}}");
}

// The old hub and the snapshot share no top-level name. A sync that merged the two instead of
// replacing one with the other would therefore show up in entries(hub()).
class HubSync : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    service_.emplace(sandbox().root());
    // A small snapshot of our own: two skills and the master metadata.
    test::write_file(snapshot() / "master-metadata.json", "{}");
    test::write_file(snapshot() / "weather" / "SKILL.md", "---\nname: weather\n---\n");
    test::write_file(snapshot() / "notes" / "install.sh", "echo hi\n");
    service_->set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_DIR", snapshot().string()}});
    // An older hub that the sync replaces.
    test::write_file(hub() / "retired" / "SKILL.md", "old");
  }
  void TearDown() override {
    // The service was built on the sandbox's root, so it goes before the base class tears down.
    service_.reset();
    AppTest::TearDown();
  }
  // The last folder's name is arbitrary: the tests expect its children directly under the hub and
  // "anything" nowhere.
  fs::path snapshot() { return sandbox().root() / "snapshot-src" / "anything"; }
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }

  // Optional because it can only be built in SetUp, once the base class has made the sandbox.
  std::optional<test::AccountStandin> service_;
};

// A usable argument wins and comes back trimmed: "  owner-token \n" gives "owner-token". A blank
// argument counts as none and falls through to the configured key. That key is returned as
// written, so " spaced " keeps its spaces, but a blank one still counts as no token.
TEST_F(HubSync, TokenComesFromTheArgumentElseTheManagedProvider) {
  struct Case {
    std::optional<std::string> argument;
    std::optional<std::string> configured;
    std::optional<std::string> chosen;
  } cases[] = {
      {"  owner-token \n", "guest-token", "owner-token"},
      {"   ", "guest-token", "guest-token"},
      {std::nullopt, " spaced ", " spaced "},
      {std::nullopt, " \t", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Clears the key of the case before, so that a case without a configured key really finds
    // none.
    fs::remove_all(sandbox().home() / ".tidewell");
    if (c.configured) write_api_key(sandbox().home(), *c.configured);
    EXPECT_EQ(choose_hub_token(sandbox().home().string(), c.argument), c.chosen)
        << c.argument.value_or("(none)");
  }
}

// Both sources are present but unusable here, a null argument and a blank configured key. With the
// whole .mossling folder gone beforehand, the skipped sync must not create a hub or a temporary
// folder.
TEST_F(HubSync, WithoutATokenNothingIsTouched) {
  fs::remove_all(sandbox().home() / ".mossling");
  write_api_key(sandbox().home(), "  ");
  test::CallOutcome out = call("sync_skill_hub", {{"token", nullptr}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text,
            R"({"command":"sync_skill_hub","output":"No session token available — skill hub sync skipped","exit_code":1})");
  EXPECT_FALSE(fs::exists(hub()));
  EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));
}

// The steps run in sequence on one hub: kept, seeded, replaced by a snapshot, then skipped. Each
// relies on the state the one before left, so they can't be reordered.
TEST_F(HubSync, WithoutATokenANeverSyncedHubStartsAsTheShippedCatalogue) {
  const fs::path resources = sandbox().root() / "resources";
  test::write_file(resources / "skills" / "master-metadata.json", "{}");
  test::write_file(resources / "skills" / "checkpoint" / "install.sh", "echo ok\n");
  ::setenv("MOSSLING_RESOURCES_DIR", resources.c_str(), 1);

  // A synced hub is the vendor's: without a token it stays as it is.
  test::CallOutcome kept = call("sync_skill_hub");
  ASSERT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(kept.value["exit_code"], 1);
  EXPECT_EQ(entries(hub()), std::set<std::string>{"retired"});

  // Removing the folder is all that changes between the two calls: the same call without a token
  // now seeds instead of skipping.
  fs::remove_all(hub());
  test::CallOutcome seeded = call("sync_skill_hub");
  ASSERT_TRUE(seeded.ok) << seeded.text;
  EXPECT_EQ(seeded.value["exit_code"], 0) << seeded.text;
  EXPECT_EQ(seeded.value["output"], "No session token available — skill hub seeded from " +
                                        (resources / "skills").string());
  EXPECT_EQ(entries(hub()), (std::set<std::string>{"checkpoint", "master-metadata.json"}));
  EXPECT_EQ(test::read_file(hub() / "checkpoint" / "install.sh"), "echo ok\n");
  EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));

  // The first sync with a token replaces the copy with the account's snapshot.
  test::CallOutcome synced = call("sync_skill_hub", {{"token", "owner-token"}});
  ASSERT_TRUE(synced.ok) << synced.text;
  EXPECT_EQ(entries(hub()), (std::set<std::string>{"master-metadata.json", "notes", "weather"}));

  // A shipped folder with only the catalogue index has no skills to seed with.
  fs::remove_all(hub());
  fs::remove_all(resources / "skills" / "checkpoint");
  test::CallOutcome skipped = call("sync_skill_hub");
  EXPECT_EQ(skipped.value["exit_code"], 1) << skipped.text;
  // The hub must stay absent, not come into being with just the index in it.
  EXPECT_FALSE(fs::exists(hub()));
}

// The call passes no token, so this also covers the path where the configured key authorises the
// download.
TEST_F(HubSync, SuccessReplacesTheHubWithTheArchiveContent) {
  write_api_key(sandbox().home(), "guest-token");
  test::CallOutcome out = call("sync_skill_hub");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  EXPECT_EQ(entries(hub()), (std::set<std::string>{"master-metadata.json", "notes", "weather"}));
  EXPECT_EQ(test::read_file(hub() / "notes" / "install.sh"), "echo hi\n");
  EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));
  EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-old"));
  // The replaced hub stays aside until the next sync.
  EXPECT_EQ(entries(hub().parent_path() / ".skill-hub-previous"), std::set<std::string>{"retired"});
  EXPECT_EQ(test::log_messages().back(), "sync_skill_hub: success");
  // The token must not reach the log even when the sync succeeds.
  EXPECT_TRUE(test::log_lines_containing("guest-token").empty());
}

// 22 is curl's exit code for an HTTP error status when it is told to fail on one, and the output
// carries the 401. The token itself may appear neither in the answer nor in the log.
TEST_F(HubSync, RefusedTokenKeepsTheOldHub) {
  test::CallOutcome out = call("sync_skill_hub", {{"token", "not-in-the-table"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 22);
  EXPECT_NE(out.value["output"].get<std::string>().find("401"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("not-in-the-table"), std::string::npos) << out.text;
  EXPECT_EQ(entries(hub()), std::set<std::string>{"retired"});
  EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));
  EXPECT_TRUE(test::log_lines_containing("not-in-the-table").empty());
}

TEST_F(HubSync, DamagedArchiveKeepsTheOldHub) {
  service_->set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_MODE", "corrupt"}});
  test::CallOutcome out = call("sync_skill_hub", {{"token", "owner-token"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_NE(out.value["exit_code"], 0);
  // Only the start is compared, since the text after the colon is detail on why the archive could
  // not be read.
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(
      "The skill snapshot was refused: the snapshot is not a readable archive: "))
      << out.text;
  EXPECT_EQ(entries(hub()), std::set<std::string>{"retired"});
}

// A readable snapshot with no skill in it would leave nothing to install:
// it is refused as a damaged one is, and the hub stays as it was.
TEST_F(HubSync, ASnapshotWithoutASkillKeepsTheOldHub) {
  using Kind = test::ArchiveMember::Kind;
  struct Case {
    const char* what;
    std::vector<test::ArchiveMember> members;
  } cases[] = {
      {"no member at all", {}},
      {"only an empty top folder", {{"top/", Kind::folder}}},
      {"only the catalogue index", {{"top/", Kind::folder}, {"top/master-metadata.json", Kind::file, "{}"}}},
      {"a folder without SKILL.md",
       {{"top/", Kind::folder}, {"top/notes/", Kind::folder}, {"top/notes/install.sh", Kind::file, "echo hi\n"}}},
      {"SKILL.md as a folder", {{"top/", Kind::folder}, {"top/notes/SKILL.md/", Kind::folder}}},
  };
  const fs::path archive = sandbox().root() / "snapshot.tar.gz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_snapshot_archive(archive, c.members);
    service_->set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_FILE", archive.string()}});
    test::CallOutcome out = call("sync_skill_hub", {{"token", "owner-token"}});
    ASSERT_TRUE(out.ok) << out.text;
    // Comparing the whole value pins the command name and exit code along with the wording,
    // identical for every case.
    EXPECT_EQ(out.value, (json{{"command", "sync_skill_hub"},
                               {"output", "The skill snapshot was refused: it holds no skill folder with a SKILL.md; "
                                          "the skill hub stays as it was"},
                               {"exit_code", 1}}));
    EXPECT_EQ(entries(hub()), std::set<std::string>{"retired"});
    EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));
  }
  // The counterpart that is accepted: one regular file named SKILL.md in a folder below the top is
  // enough. "top/notes/" has no member of its own, and the content "x" has no front matter. This
  // comes last because it replaces the "retired" hub that the loop checks for.
  test::write_snapshot_archive(archive, {{"top/", Kind::folder}, {"top/notes/SKILL.md", Kind::file, "x"}});
  EXPECT_EQ(call("sync_skill_hub", {{"token", "owner-token"}}).value["exit_code"], 0);
  EXPECT_EQ(entries(hub()), std::set<std::string>{"notes"});
}

TEST_F(HubSync, PlainHttpIsRefusedUnlessTheHostIsLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://accounts.example.com/api/skills/snapshot", true},
      {"http://127.0.0.1:4000/api/skills/snapshot", true},
      {"http://localhost/api/skills/snapshot", true},
      {"http://[::1]:80/api/skills/snapshot", true},
      {"http://accounts.example.com/api/skills/snapshot", false},
      {"http://127.0.0.1@evil.example/api/skills/snapshot", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot_url_allowed(c.url), c.allowed) << c.url;

  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", "http://accounts.example.invalid/", 1);
  // The same rule seen through the command: the server address is plain http on a non-loopback
  // host, so the sync ends with 1 and keeps the hub.
  test::CallOutcome out = call("sync_skill_hub", {{"token", "owner-token"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_EQ(entries(hub()), std::set<std::string>{"retired"});
}

// The clean-up works on two places: copies under .tidewell/skills, which it may remove, and the
// hub, where it looks for each skill's uninstall.sh.
class DeprecatedCleanup : public test::AppTest {
 protected:
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
  fs::path installed() { return sandbox().home() / ".tidewell" / "skills"; }
  // An installed copy of `name` as this application left it.
  void installed_copy(const std::string& name, const std::string& metadata) {
    test::write_file(installed() / name / "metadata.json", metadata);
    record_skill_copy(sandbox().home().string(), installed() / name, name, CopyOrigin::installed);
  }
};

TEST_F(DeprecatedCleanup, RemovesOnlyTheApplicationsOwnAfterTheirUninstallScript) {
  // Kept outside the installed folder, so the script's note outlives the removal.
  fs::path record = sandbox().root() / "uninstalled-with";
  // The script notes its first argument without a trailing newline, so the file can be compared
  // with the path exactly. It then exits with 3 to show that a failing script is logged but does
  // not save the skill from removal.
  test::write_file(hub() / "memory" / "uninstall.sh",
                   "printf '%s' \"$1\" > " + test::shell_quote(record.string()) + "\nexit 3\n");
  installed_copy("memory", R"({"author":"mossling"})");
  installed_copy("reddit", R"({"author":"someone"})");
  fs::create_directories(installed() / "google-calendar");  // no metadata: not ours to remove
  test::CallOutcome out = call("cleanup_deprecated_skills");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"(["memory"])");
  EXPECT_EQ(test::read_file(record), (installed() / "memory").string());
  EXPECT_FALSE(fs::exists(installed() / "memory"));
  EXPECT_TRUE(fs::exists(installed() / "reddit"));
  EXPECT_TRUE(fs::exists(installed() / "google-calendar"));
  EXPECT_EQ(test::log_lines_containing("cleanup_deprecated_skills: skipping reddit — not "
                                       "mossling-managed")
                .size(),
            1u);
  EXPECT_EQ(test::log_lines_containing("uninstall.sh failed for memory").size(), 1u);
}

// An uninstall.sh that never ends is stopped at the uninstall scripts' bound;
// the clean-up answers and the skill still goes.
TEST_F(DeprecatedCleanup, AHangingUninstallScriptIsStopped) {
  // timing() is shared by the process, so the shortened limit is put back right after the call,
  // ahead of the assertions that could leave the test early.
  const Timing saved = timing();
  timing().skill_uninstall_limit = std::chrono::milliseconds(1000);
  const fs::path pid = sandbox().root() / "uninstall-pid";
  test::write_file(hub() / "memory" / "uninstall.sh",
                   "echo $$ > " + test::shell_quote(pid.string()) + "\nwhile :; do sleep 0.05; done\n");
  installed_copy("memory", R"({"author":"mossling"})");
  // The 15 s guard is far above the 1 s script limit. Without it, a clean-up that waited forever
  // would block the test run instead of failing this test.
  std::optional<test::CallOutcome> out =
      test::finish_within<test::CallOutcome>(std::chrono::seconds(15), [&] { return call("cleanup_deprecated_skills"); });
  timing() = saved;
  const pid_t script = std::stoi(test::read_file(pid));
  // Signal 0 delivers nothing and only asks whether the process exists. The check is repeated
  // because a killed process can linger briefly until it is reaped. If it does survive, it is
  // killed here so that no endless loop outlasts the test.
  if (!test::eventually([&] { return ::kill(script, 0) != 0; })) {
    ADD_FAILURE() << "the script still runs";
    ::kill(script, SIGKILL);
  }
  ASSERT_TRUE(out.has_value()) << "the clean-up did not answer";
  EXPECT_EQ(out->text, R"(["memory"])");
  EXPECT_FALSE(fs::exists(installed() / "memory"));
  EXPECT_EQ(test::log_lines_containing("cleanup_deprecated_skills: uninstall.sh failed for memory: Timed out").size(),
            1u);
}

// No hub folder is made, so there is no uninstall.sh to run, and "reddit" goes all the same.
// "weather" has the same author yet stays, which shows that authorship alone does not make a skill
// deprecated.
TEST_F(DeprecatedCleanup, WithoutAHubRemovesWithoutScripts) {
  installed_copy("reddit", R"({"author":"mossling"})");
  installed_copy("weather", R"({"author":"mossling"})");
  test::CallOutcome out = call("cleanup_deprecated_skills");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"(["reddit"])");
  EXPECT_TRUE(fs::exists(installed() / "weather"));
}

}  // namespace
}  // namespace mossling
