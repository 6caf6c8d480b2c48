/*
 * Writes whole session stores into temporary folders and reads them back from disk as plain JSON
 * and JSON lines. The counts returned by write_fixture_store are checked against what the files
 * hold, so the summary and the files cannot drift apart. The tests cover the forms of session
 * keys, the shapes of transcript lines and the layouts of the runs file.
 */
#include "fixtures.hpp"

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace tidewell_standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin_test::read_file;
using standin_test::TempDir;

// The store has 10,000 index entries, but three of the transcripts lie in the legacy folder; the
// transcript count in the summary includes those.
TEST(Fixtures, TenThousandSessionStoreWithEveryKeyForm) {
  TempDir dir;
  FixtureOptions o;
  o.state_dir = dir.path();
  o.sessions = 10'000;
  o.messages_per_session = 2;
  o.legacy_transcripts = 3;
  o.now_ms = 1'772'355'908'000;
  auto sum = write_fixture_store(o);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(sum->transcripts, 10'000u);

  fs::path sessions = dir.path() / "agents/main/sessions";
  json index = json::parse(read_file(sessions / "sessions.json"));
  ASSERT_EQ(index.size(), 10'000u);
  std::map<std::string, int> forms;
  for (auto& [key, entry] : index.items()) {
    ASSERT_TRUE(entry["sessionId"].is_string());
    // The order of the branches decides the class: the main key is matched whole, and a key
    // holding both markers would count as app, not subagent.
    if (key == "agent:main:main") ++forms["main"];
    else if (key.find(":mossling-") != std::string::npos) ++forms["app"];
    else if (key.find(":subagent:") != std::string::npos) ++forms["subagent"];
    else ++forms["other"];
  }
  EXPECT_EQ(forms["main"], 1);
  EXPECT_GT(forms["app"], 0);
  EXPECT_GT(forms["subagent"], 0);
  EXPECT_GT(forms["other"], 0);
  // The last sessions have only a legacy transcript under <state>/sessions/.
  size_t legacy = 0;
  // Adds 1 for each .jsonl file directly in the folder, as the comparison yields a bool;
  // subfolders are not entered.
  for (const auto& e : fs::directory_iterator(dir.path() / "sessions")) legacy += e.path().extension() == ".jsonl";
  EXPECT_EQ(legacy, 3u);
}

TEST(Fixtures, TranscriptsCarryEveryLineShapeAndReachTheSize) {
  TempDir dir;
  FixtureOptions o;
  o.state_dir = dir.path();
  o.sessions = 4;
  o.transcript_bytes = 400'000;
  auto sum = write_fixture_store(o);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_GE(sum->transcript_bytes, 400'000u);

  // Collects a label for each shape met anywhere in the store. The final comparison is for
  // equality, so a shape that disappears from the fixtures fails the test.
  std::set<std::string> seen;
  std::uint64_t lines = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.path().extension() != ".jsonl") continue;
    std::istringstream in(read_file(e.path()));
    for (std::string l; std::getline(in, l); ++lines) {
      json j = json::parse(l);  // every line is one JSON object
      ASSERT_TRUE(j.is_object());
      // Lines without a message wrapper are examined as they are, so the message checks below work
      // on both layouts.
      const json& m = j.contains("message") ? j["message"] : j;
      if (j.contains("kind")) seen.insert("kind");
      if (j.contains("usage")) seen.insert("line-usage");
      if (m.is_object() && m.value("role", "") == "agent") seen.insert("agent");
      if (m.is_object() && m.contains("content") && m["content"].is_string()) seen.insert("string-content");
      if (m.is_object() && m.contains("usage") && m["usage"].contains("inputTokens")) seen.insert("camel-usage");
      if (l.find("\"image_url\"") != std::string::npos) seen.insert("image_url");
      if (l.find("\"media_type\"") != std::string::npos) seen.insert("image-source");
      // The search runs on the raw line, where a line break inside a JSON string is still a
      // backslash and an n; hence the doubled backslashes.
      if (l.find("```\\n\\n[") != std::string::npos) seen.insert("preamble");
    }
  }
  EXPECT_EQ(lines, sum->user_messages + sum->assistant_messages + sum->other_lines);
  EXPECT_EQ(seen, (std::set<std::string>{"kind", "line-usage", "agent", "string-content", "camel-usage", "image_url",
                                         "image-source", "preamble"}));
}

TEST(Fixtures, RunsFileShapes) {
  struct Case {
    RunsShape shape;
    bool array_root;
    bool runs_key;
  } cases[] = {{RunsShape::kArray, true, false}, {RunsShape::kRunsObject, false, true}, {RunsShape::kKeyed, false, false}};
  for (const auto& c : cases) {
    TempDir dir;
    FixtureOptions o;
    o.state_dir = dir.path();
    o.sessions = 20;
    o.subagent_runs = 5;
    o.runs_shape = c.shape;
    ASSERT_TRUE(write_fixture_store(o));
    json runs = json::parse(read_file(dir.path() / "subagents/runs.json"));
    EXPECT_EQ(runs.is_array(), c.array_root);
    EXPECT_EQ(runs.contains("runs"), c.runs_key);
    // In the keyed shape the root object itself is the list, so its size is the number of runs.
    // For an array root, contains() is false.
    const json& list = c.runs_key ? runs["runs"] : runs;
    EXPECT_EQ(list.size(), 5u);
  }
}

}  // namespace
}  // namespace tidewell_standin
