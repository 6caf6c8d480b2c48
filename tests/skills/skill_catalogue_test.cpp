/*
 * Checks how ready skills are read out of the table that `tidewell` prints, and how an index of
 * display names, icons and versions is laid over them. The SkillsTable and MasterSkillMetadata
 * tests call the parser, the lookup and the name cleaning directly on constant text. The
 * ListSkills tests go through the `list_skills` command in a sandbox, where the table comes from a
 * file named in the environment, and show which index file wins and what a failing program leads
 * to.
 */
#include "skills/skill_catalogue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Every reading rule of the table on one output: the row comments say what
// each row shows.
constexpr const char* kTable =
    "Skills (7 ready)\n"
    "┌───────────┬──────────────┬──────────────────┬──────────────────┐\n"
    "│ Status    │ Skill        │ Description      │ Source           │\n"
    "├───────────┼──────────────┼──────────────────┼──────────────────┤\n"
    // An icon before the name; a description wrapped over two rows.
    "│ ✓ ready   │ 🌤 weather   │ Does things      │ tidewell-bundled │\n"
    "│           │              │ first            │                  │\n"
    "│           │ stray        │ ignored          │                  │\n"
    "│           │              │ second           │                  │\n"
    // A missing skill closes the description above; its own rows are ignored.
    "│ ✗ missing │ 🐙 gh        │ GitHub CLI       │ tidewell-bundled │\n"
    "│           │              │ never joined     │                  │\n"
    // An icon alone is the name; index entries are looked up by prefix.
    "│ ✓ ready   │ 🧩           │ Only an icon     │ tidewell-bundled │\n"
    "│ ✓ ready   │ github       │ GitHub helper    │ tidewell-bundled │\n"
    // Developer-only: hidden with its continuation rows.
    "│ ✓ ready   │ devtool      │ For developers   │ tidewell-bundled │\n"
    "│           │              │ hidden too       │                  │\n"
    // Workspace skills are listed elsewhere.
    "│ ✓ ready   │ 📝 notes     │ Workspace notes  │ tidewell-workspace│\n"
    // Only bundled skills take index data, even when a key matches.
    "│ ✓ ready   │ healthcheck  │ Checks health    │ extra            │\n"
    // A display name equal to the name is left out.
    "│ ✓ ready   │ Clock        │ Tells the time   │ tidewell-bundled │\n"
    "└───────────┴──────────────┴──────────────────┴──────────────────┘\n";

// `github-cli` and `git` both fit the row `github`, so the longer key has to win. `clock` has a
// null version and an unknown key, and neither may spoil the rest of the entry.
constexpr const char* kIndex = R"({
  "weather": {"display_name": "Weather", "icon": "🌤", "version": "1.0.0"},
  "github-cli": {"display_name": "GitHub", "version": "2.0.0"},
  "git": {"display_name": "Git"},
  "devtool": {"dev_only": true},
  "healthcheck": {"display_name": "Health", "icon": "❤"},
  "clock": {"display_name": "Clock", "icon": "🕐", "version": null, "extra": [1]}
})";

// Goes through the serialised text, so the comparison is made on what a reader of the output would
// parse.
json listed_json(const std::vector<ReadySkillEntry>& entries) {
  json out = json::array();
  for (const ReadySkillEntry& e : entries) out.push_back(json::parse(ready_skill_entry_json(e).dump()));
  return out;
}

// Builds the expected object with empty defaults; `source` is expected under `entrypoint`.
// `display_name` is no default, so a skill without one must lack the key altogether.
json entry(const char* name, const char* description, const char* source, json extra = {}) {
  json e = {{"name", name},       {"icon", ""},          {"dev_only", false},
            {"description", description}, {"status", "ready"}, {"version", ""},
            {"config_path", ""},  {"entrypoint", source}, {"error", ""}};
  // The default argument is a null value, and update() throws on anything but an object.
  if (!extra.is_null()) e.update(extra);
  return e;
}

TEST(SkillsTable, ReadsReadyRowsWithTheirWrappedDescriptions) {
  Result<MasterSkillMetadata> index = parse_master_skill_metadata(kIndex);
  ASSERT_TRUE(index) << index.error();
  // Worked example: the icon and name cell `🌤 weather` is cleaned to `weather`, its two
  // description rows are joined with one blank, and the index adds the display name and version.
  // The row `stray` has no status, so neither its name nor `ignored` shows up.
  json expected = json::array({
      entry("weather", "Does things first second", "tidewell-bundled",
            {{"display_name", "Weather"}, {"icon", "🌤"}, {"version", "1.0.0"}}),
      entry("🧩", "Only an icon", "tidewell-bundled"),
      entry("github", "GitHub helper", "tidewell-bundled",
            {{"display_name", "GitHub"}, {"version", "2.0.0"}}),
      entry("healthcheck", "Checks health", "extra"),
      entry("Clock", "Tells the time", "tidewell-bundled", {{"icon", "🕐"}}),
  });
  EXPECT_EQ(listed_json(parse_skills_table(kTable, *index)), expected);
  // The emoji-only name finds nothing with an index either way.
  EXPECT_EQ(find_master_entry(*index, "🧩"), nullptr);
}

TEST(SkillsTable, KeyOfThePrefixLookupIsTrimmedAndLowerCased) {
  // Prefixes count in both directions: the name `github` begins the key `github-cli`, while the
  // key `git` begins the names `github` and `gitx`. For `github` both fit, and the key of ten
  // characters beats the one of three.
  MasterSkillMetadata index = {{"github-cli", {.version = "2"}}, {"git", {.version = "1"}},
                               {"straße", {.version = "3"}}};
  EXPECT_EQ(find_master_entry(index, "github")->version, "2");   // longest of the prefixes
  EXPECT_EQ(find_master_entry(index, "gitx")->version, "1");     // the key begins the name
  EXPECT_EQ(find_master_entry(index, " GIT ")->version, "1");    // exact after lower-casing
  EXPECT_EQ(find_master_entry(index, "STRASSE"), nullptr);      // full mapping: no ß from SS
  EXPECT_EQ(find_master_entry(index, "Straße")->version, "3");
  EXPECT_EQ(find_master_entry(index, "svn"), nullptr);
}

// What goes is a leading run of non-ASCII characters with the blanks after it, so `é_x` loses its
// letter too. Dashes, underscores and inner blanks stay. When nothing would be left, the text is
// returned as it was, which keeps `🧩` usable as a name.
TEST(SkillsTable, NameCleaningDropsTheIconOnly) {
  EXPECT_EQ(clean_skill_name("🌤 weather"), "weather");
  EXPECT_EQ(clean_skill_name("🌤  my skill 2"), "my skill 2");
  EXPECT_EQ(clean_skill_name("-dash"), "-dash");
  EXPECT_EQ(clean_skill_name("🧩"), "🧩");
  EXPECT_EQ(clean_skill_name("é_x"), "_x");
}

TEST(MasterSkillMetadata, StrictWhereItMatters) {
  struct Case {
    const char* what;
    const char* text;
    bool valid;
  } cases[] = {
      {"array root", "[]", false},
      {"duplicate key in an entry", R"({"a":{"icon":"x","icon":"y"}})", false},
      {"wrong type", R"({"a":{"dev_only":"yes"}})", false},
      {"entry not an object", R"({"a":"b"})", false},
      {"other keys in an entry", R"({"a":{"tags":["x"],"icon":null}})", true},
      {"blank around", " \n{}\n ", true},
      {"text after", "{} {}", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_master_skill_metadata(c.text).ok(), c.valid) << c.what;
  // A repeated skill name is accepted, unlike a repeated key inside one entry: the later entry
  // replaces the earlier one.
  Result<MasterSkillMetadata> later =
      parse_master_skill_metadata(R"({"a":{"icon":"1"},"a":{"icon":"2"}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at("a").icon, "2");
}

class ListSkills : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
    test::write_file(table_file(), kTable);
    ::setenv("TIDEWELL_FAKE_SKILLS_TABLE", table_file().c_str(), 1);
    ::setenv("MOSSLING_RESOURCES_DIR", resources().c_str(), 1);
  }
  fs::path table_file() { return sandbox().tmp() / "skills-table.txt"; }
  fs::path resources() { return sandbox().root() / "resources"; }
  fs::path hub_index() { return sandbox().home() / ".mossling" / "skill-hub" / "master-metadata.json"; }
  // Answers the display name where an entry has one and the plain name otherwise, so one array
  // shows both which skills were listed and which index was used.
  json names() {
    test::CallOutcome out = call("list_skills");
    EXPECT_TRUE(out.ok) << out.text;
    json found = json::array();
    for (const json& e : out.value) found.push_back(e.value("display_name", e["name"]));
    return found;
  }
};

// The hub index names just `weather` and `devtool`, so `github` and `Clock` appear under their
// plain names and `devtool` is hidden by its flag.
TEST_F(ListSkills, TakesTheHubIndexFirstAndTheResourcesWhenItIsInvalid) {
  test::write_file(hub_index(),
                   R"({"weather":{"display_name":"Hub weather"},"devtool":{"dev_only":true}})");
  test::write_file(resources() / "skills" / "master-metadata.json",
                   R"({"weather":{"display_name":"Shipped weather"}})");
  EXPECT_EQ(names(), json({"Hub weather", "🧩", "github", "healthcheck", "Clock"}));
  EXPECT_EQ(test::log_lines_containing("load_master_skill_metadata: loaded 2 entries from " +
                                       hub_index().string())
                .size(),
            1u);

  test::write_file(hub_index(), "{not json");
  // Just the first name is compared, because the index in the resources does not mark `devtool` as
  // developer-only and the rest of the list may differ from the one above.
  EXPECT_EQ(names()[0], "Shipped weather");
  std::vector<json> warned =
      test::log_lines_containing("load_master_skill_metadata: failed to parse " + hub_index().string());
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["l"], "WARN");
}

TEST_F(ListSkills, StandInDefaultTableGivesOneReadySkill) {
  ::unsetenv("TIDEWELL_FAKE_SKILLS_TABLE");
  test::CallOutcome out = call("list_skills");
  // Compares the text and not the parsed value, which pins the order of the keys and the absence
  // of `display_name`.
  EXPECT_EQ(out.text,
            R"([{"name":"weather","icon":"","dev_only":false,)"
            R"("description":"Get current weather and forecasts","status":"ready","version":"",)"
            R"("config_path":"","entrypoint":"tidewell-bundled","error":""}])");
}

TEST_F(ListSkills, FailingCommandAnswersEmptyWithoutReadingTheIndex) {
  // A broken index would leave a warning if it were read, so the empty log below shows that the
  // command failed first and the index was not opened.
  test::write_file(hub_index(), "{not json");
  ::setenv("TIDEWELL_FAKE_SKILLS_EXIT", "1", 1);
  EXPECT_EQ(call("list_skills").text, "[]");
  EXPECT_TRUE(test::log_lines_containing("load_master_skill_metadata").empty());
  ::unsetenv("TIDEWELL_FAKE_SKILLS_EXIT");
  // The second way to fail is a program that cannot be found. PATH is narrowed to the sandbox so
  // that a `tidewell` installed on the machine is not picked up instead.
  fs::remove(sandbox().bin() / "tidewell");
  ::setenv("PATH", sandbox().bin().c_str(), 1);
  EXPECT_EQ(call("list_skills").text, "[]");
}

}  // namespace
}  // namespace mossling
