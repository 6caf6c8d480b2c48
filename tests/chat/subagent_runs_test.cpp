/*
 * Checks how the contents of runs.json become the list of subagent runs that the app command
 * answers with. A table feeds single objects to read_subagent_run and compares the dumped result;
 * the next test gives whole roots to subagent_runs_of and looks at the order of the keys. The
 * command tests then go through the file itself, in a sandboxed home folder, where the state of
 * the path decides between an empty list, runs and an error. The last one runs a separate fixture
 * program and needs it to finish before the command reads.
 */
#include "chat/subagent_runs.hpp"

#include <gtest/gtest.h>

#include <set>

#include "chat/chat_test_support.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// `object` is the input as JSON text and `answer` the exact JSON expected back, so a member
// missing from `answer` must be absent from the output and not null.
struct RunCase {
  const char* name;
  const char* object;
  const char* answer;  // nullptr: the run is left out
};

// A member that can't be used is dropped without losing the run. In the times case 1.9 becomes 1
// and 1e30 becomes the largest 64-bit value, while -1 is refused, so there is no end time and the
// run stays active. An end time of 0 is a real one: it makes a run inactive even when its status
// says "running".
const RunCase kRunCases[] = {
    {"no_child_key", R"({"runId":"r","status":"running"})", nullptr},
    {"blank_child_keys_fall_through", R"({"childSessionKey":" ","sessionKey":7,"session_key":" s "})",
     R"({"childSessionKey":"s","active":true})"},
    {"snake_child_key", R"({"child_session_key":"c"})", R"({"childSessionKey":"c","active":true})"},
    // The camel-case key present but unusable hides its snake-case twin.
    {"present_camel_key_wins",
     R"({"sessionKey":"s","endedAt":null,"ended_at":5,"requesterSessionKey":"","requester_session_key":"r",)"
     R"("updatedAt":"x","updated_at":3,"endedReason":1,"ended_reason":"e"})",
     R"({"childSessionKey":"s","active":true})"},
    {"snake_keys_alone",
     R"({"sessionKey":"s","requester_session_key":"r","started_at":1,"ended_at":2,"updated_at":3,)"
     R"("ended_reason":"e"})",
     R"({"childSessionKey":"s","requesterSessionKey":"r","startedAt":1,"endedAt":2,"updatedAt":3,)"
     R"("endedReason":"e","active":false})"},
    {"first_text_of_each_list",
     R"({"sessionKey":"s","runId":" ","id":"x","label":"","name":" n ","task":null,"description":"d"})",
     R"({"childSessionKey":"s","runId":"x","label":"n","taskDescription":"d","active":true})"},
    {"status_kept_as_written", R"({"sessionKey":"a","status":" Completed "})",
     R"({"childSessionKey":"a","status":"Completed","active":false})"},
    // A blank status is the status word, though `state` gives the text.
    {"blank_status_counts_as_active", R"({"sessionKey":"s","status":" ","state":"failed"})",
     R"({"childSessionKey":"s","status":"failed","active":true})"},
    {"outcome_object_gives_status", R"({"sessionKey":"s","outcome":{"status":"  ok "}})",
     R"({"childSessionKey":"s","status":"ok","outcome":"ok","active":true})"},
    {"blank_outcome_stays_empty", R"({"sessionKey":"s","outcome":"  "})",
     R"({"childSessionKey":"s","status":"","outcome":"","active":true})"},
    {"outcome_of_other_type", R"({"sessionKey":"s","outcome":{"status":1}})",
     R"({"childSessionKey":"s","active":true})"},
    {"unknown_word_is_active", R"({"sessionKey":"s","state":"done"})",
     R"({"childSessionKey":"s","status":"done","active":true})"},
    {"canceled_spelling", R"({"sessionKey":"s","state":"CANCELED"})",
     R"({"childSessionKey":"s","status":"CANCELED","active":false})"},
    {"times_truncated_saturated_refused",
     R"({"sessionKey":"s","startedAt":1.9,"updatedAt":1e30,"endedAt":-1})",
     R"({"childSessionKey":"s","startedAt":1,"updatedAt":18446744073709551615,"active":true})"},
    {"ended_run_is_inactive", R"({"sessionKey":"s","status":"running","endedAt":0})",
     R"({"childSessionKey":"s","status":"running","endedAt":0,"active":false})"},
};

// Both sides are dumped from ordered JSON, so the order of members is checked along with their
// values.
TEST(SubagentRun, Table) {
  for (const RunCase& c : kRunCases) {
    std::optional<SubagentRun> run = read_subagent_run(json::parse(c.object));
    if (c.answer == nullptr) {
      EXPECT_FALSE(run.has_value()) << c.name;
      continue;
    }
    // Must stop the test here, since the next line dereferences the run.
    ASSERT_TRUE(run.has_value()) << c.name;
    EXPECT_EQ(to_json(*run).dump(), ordered_json::parse(c.answer).dump()) << c.name;
  }
}

// Dereferences the result unchecked: pass it only a root that is an array or object.
std::vector<std::string> keys_of(const Result<std::vector<SubagentRun>>& runs) {
  std::vector<std::string> keys;
  for (const SubagentRun& r : *runs) keys.push_back(r.child_session_key);
  return keys;
}

// Covers the accepted roots: an object with keyed `runs`, a bare keyed object and an array.
// Entries that are not objects are passed over without an error.
TEST(SubagentRuns, RootShapesAndOrder) {
  // Keyed runs come in key order: r1 (b) before r2 (a); b is active.
  EXPECT_EQ(keys_of(subagent_runs_of(json::parse(
                R"({"runs":{"r2":{"childSessionKey":"a","status":"Completed"},"r1":{"sessionKey":"b"}}})"))),
            (std::vector<std::string>{"b", "a"}));
  // An array below `runs` gives no runs and no error, although the same array as the root would be
  // read.
  EXPECT_TRUE(keys_of(subagent_runs_of(json::parse(R"({"runs":[{"sessionKey":"a"}]})"))).empty());
  // With no `runs` member the root itself is the keyed map. Here too key order decides between
  // equals, so "x" comes before "y" though it is written second.
  EXPECT_EQ(keys_of(subagent_runs_of(json::parse(R"({"y":{"sessionKey":"y"},"x":{"sessionKey":"x"},"n":3})"))),
            (std::vector<std::string>{"x", "y"}));
  // Active first; then updatedAt, else startedAt, else 0, greatest first; ties keep their order.
  EXPECT_EQ(keys_of(subagent_runs_of(json::parse(R"([
      {"sessionKey":"none1"},
      {"sessionKey":"done","status":"error","updatedAt":99},
      {"sessionKey":"upd10","updatedAt":10},
      {"sessionKey":"none2"},
      {"sessionKey":"start20","startedAt":20},
      {"sessionKey":"upd5start30","updatedAt":5,"startedAt":30},
      "not a run"])"))),
            (std::vector<std::string>{"start20", "upd10", "upd5start30", "none1", "none2", "done"}));
  // A scalar root is an error, unlike a scalar entry inside a root, which is skipped.
  EXPECT_EQ(subagent_runs_of(json(3)).error(), "runs.json root is not an array or object");
}

class SubagentRunsCommand : public AppTest {
 protected:
  fs::path runs_file() { return sandbox().home() / ".tidewell" / "subagents" / "runs.json"; }
  CallOutcome runs() { return call("get_tidewell_active_subagent_runs"); }
};

// The steps share one path and each replaces what the step before left there. Unsetting HOME comes
// last because it takes away the folder the other steps rely on.
TEST_F(SubagentRunsCommand, ReadsTheFileInEveryForm) {
  // Nothing has been written yet: a missing file is an empty list, not an error.
  EXPECT_EQ(runs().text, "[]");
  // The comment, the bare key, the single quotes and the trailing commas are all JSON5, which a
  // strict JSON parser would refuse.
  write_file(runs_file(), "// json5\n[{sessionKey: 'a',},]");
  EXPECT_EQ(runs().text, R"([{"childSessionKey":"a","active":true}])");
  write_file(runs_file(), "{oops");
  EXPECT_TRUE(runs().error().starts_with("Invalid runs.json format: ")) << runs().error();
  write_file(runs_file(), "\"text\"");
  EXPECT_EQ(runs().error(), "runs.json root is not an array or object");
  // The file has to go first, as a folder can't be created over it. Reading a folder then fails
  // with EISDIR, which is 21 on Linux.
  fs::remove(runs_file());
  fs::create_directories(runs_file());
  EXPECT_EQ(runs().error(), "Could not read runs.json: Is a directory (os error 21)");
  ::unsetenv("HOME");
  EXPECT_EQ(runs().error(), "HOME not set");
}

// The stand-in's fixture writer puts the same runs in each of its shapes.
TEST_F(SubagentRunsCommand, FixtureShapesGiveTheSameRuns) {
  // Run ids from the first shape, against which the later shapes are compared.
  std::set<std::string> first;
  for (const char* shape : {"runs", "array", "keyed"}) {
    SpawnOptions o;
    o.argv = {TIDEWELL_FIXTURES_BIN, "--state-dir", (sandbox().home() / ".tidewell").string(),
              "--sessions", "4", "--subagent-runs", "12", "--runs-shape", shape};
    o.stdout_mode = Stdio::null;
    Result<ChildProcess> child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    // The fixture program writes the file the command reads, so it must have exited before runs()
    // is called.
    ASSERT_TRUE(child->wait()->success());
    CallOutcome out = runs();
    ASSERT_TRUE(out.ok) << out.error();
    ASSERT_EQ(out.value.size(), 12u) << shape;
    // A set leaves order out of the comparison: keyed runs start in key order, so ties may come
    // out differently than from an array.
    std::set<std::string> ids;
    bool seen_inactive = false;
    for (const json& run : out.value) {
      ids.insert(run["runId"].get<std::string>());
      if (!run["active"].get<bool>()) seen_inactive = true;
      EXPECT_FALSE(seen_inactive && run["active"].get<bool>()) << shape << ": active after inactive";
    }
    // Without an inactive run the order check in the loop could never fail.
    EXPECT_TRUE(seen_inactive);
    if (first.empty()) first = ids;
    EXPECT_EQ(ids, first) << shape;
  }
}

}  // namespace
}  // namespace mossling::test
