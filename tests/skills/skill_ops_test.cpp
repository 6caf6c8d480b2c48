#include "skills/skill_ops.hpp"

#include <gtest/gtest.h>

#include "app/recording_app_handle.hpp"
#include "core/json.hpp"

namespace mossling {
namespace {

TEST(ValidateSkillName, AcceptsOnlyAsciiLettersDigitsHyphenAndUnderscore) {
  for (const char* ok : {"weather", "apple-notes", "skill_creator", "A1", "-", "_x-9Z"})
    EXPECT_TRUE(validate_skill_name(ok)) << ok;
  // The refused names include path parts such as "..", a non-ASCII letter and a trailing newline,
  // and the message repeats each name unescaped.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "a.b", "café", "a\n", "a;b"}) {
    Result<void> r = validate_skill_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              std::string("Invalid skill name \"") + bad + "\": only [a-zA-Z0-9_-] allowed");
  }
}

TEST(SkillOpEvents, EachPieceOfOutputIsOneWholeLine) {
  RecordingAppHandle app;
  emit_skill_output(app, "Working directory: /x");
  emit_skill_output(app, "Skill \"a\" copied (no install.sh, nothing to run).\n");
  emit_skill_output(app, "");
  // The exit code travels as a JSON number, and negative values pass through unchanged.
  emit_skill_done(app, -2);
  emit_skill_error(app, "Failed to spawn install.sh: No such file or directory");
  std::vector<RecordingAppHandle::Event> events = app.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].name, "skill-op-output");
  // A newline is added just where the text lacks one; error text gets none.
  EXPECT_EQ(events[0].payload, "Working directory: /x\n");
  EXPECT_EQ(events[1].payload, "Skill \"a\" copied (no install.sh, nothing to run).\n");
  EXPECT_EQ(events[2].payload, "\n");
  EXPECT_EQ(events[3].name, "skill-op-done");
  EXPECT_EQ(events[3].payload_json, "-2");
  EXPECT_EQ(events[4].name, "skill-op-error");
  EXPECT_EQ(events[4].payload, "Failed to spawn install.sh: No such file or directory");
}

}  // namespace
}  // namespace mossling
