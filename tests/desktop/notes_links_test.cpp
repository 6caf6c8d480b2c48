/*
 * Checks how note identifiers are parsed, turned into AppleScript and run through osascript, which
 * a fake program plays here. An identifier is either a Core Data URI, used as it stands, or a
 * short key taken from an applenotes link. Opening a note and reading its title share the parsing
 * but report differently: opening explains its failures in the output, while the title command
 * often leaves the output empty and shows the failure by the exit code alone.
 */
#include "desktop/notes_links.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop_test_support.hpp"
#include "desktop/program_run.hpp"
#include "support/scoped_timing.hpp"

namespace mossling {
namespace {

using test::command_result_of;

class NotesLinksTest : public test::AppTest {
 protected:
  CommandResult open_note(const std::string& id) {
    return command_result_of(call("open_apple_note", {{"noteId", id}}));
  }
  CommandResult note_title(const std::string& id) {
    return command_result_of(call("get_apple_note_title", {{"noteId", id}}));
  }
};

// Prefixes are matched with their case, so X-COREDATA and AppleNotes are not recognised. A
// recognised prefix is followed by a check of the characters, since the identifier ends up inside
// a quoted AppleScript string that a quote or backslash could break. For an unrecognised form the
// title command answers no text, but for bad characters both commands give the same message.
TEST_F(NotesLinksTest, InvalidIdentifiersAreAnsweredWithoutRunningAScript) {
  sandbox().write_recording_program("osascript");
  const char* unrecognised = "Invalid note ID: expected x-coredata:// URI or applenotes://note/pNNN.";
  const struct {
    std::string id;
    std::string open_output;
    std::string title_output;
  } cases[] = {
      {"", unrecognised, ""},
      {"p123", unrecognised, ""},
      {"X-COREDATA://ABC", unrecognised, ""},
      {"AppleNotes://note/p1", unrecognised, ""},
      {"applenotes://note", unrecognised, ""},
      {"x-coredata://a\"b", "Invalid characters in note ID.", "Invalid characters in note ID."},
      {"x-coredata://a;b", "Invalid characters in note ID.", "Invalid characters in note ID."},
      {"x-coredata://a\\b", "Invalid characters in note ID.", "Invalid characters in note ID."},
      {"x-coredata://\xC3\xA9t\xC3\xA9", "Invalid characters in note ID.", "Invalid characters in note ID."},
      {"applenotes://note/p-1", "Invalid note ID.", "Invalid note ID."},
      {"applenotes://note/p 1", "Invalid note ID.", "Invalid note ID."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(open_note(c.id), (CommandResult{"open_apple_note", c.open_output, 1}));
    EXPECT_EQ(note_title(c.id), (CommandResult{"get_apple_note_title", c.title_output, 1}));
  }
  // osascript is installed as a recording program, so the empty record proves that nothing was run
  // and not merely that nothing was found.
  EXPECT_TRUE(sandbox().recorded_calls("osascript").empty());
}

TEST_F(NotesLinksTest, IdentifierForms) {
  // The link prefix is removed as often as it repeats, so a doubled one still gives p7.
  EXPECT_EQ(std::get<ShortNoteId>(parse_note_id("applenotes://note/applenotes://note/p7")).key, "p7");
  EXPECT_EQ(std::get<ShortNoteId>(parse_note_id("applenotes://note/")).key, "");
  // Blanks, dots, hyphens, underscores, slashes and colons are allowed in a Core Data URI, though
  // a short key with a blank or a hyphen is refused.
  const std::string core_data = "x-coredata://A B.C-D_E/ICNote/p9:1";
  EXPECT_EQ(std::get<CoreDataNoteId>(parse_note_id(core_data)).uri, core_data);
  EXPECT_EQ(std::get<CoreDataNoteId>(parse_note_id("x-coredata://")).uri, "x-coredata://");
}

TEST_F(NotesLinksTest, ScriptsAreExactlyTheseLines) {
  const CoreDataNoteId core{"x-coredata://X/ICNote/p1"};
  const ShortNoteId key{"p123"};
  // A full URI addresses its note directly, so this script needs no loop.
  EXPECT_EQ(open_note_script(core),
            "tell application \"Notes\"\n"
            "  show note id \"x-coredata://X/ICNote/p1\"\n"
            "  activate\n"
            "end tell");
  // A short key has to be looked for among all notes by the end of their ids. The slash before it
  // keeps p123 from matching a note p9123. The script returns "not found" as ordinary output, and
  // open_note must recognise that text to report a failure.
  EXPECT_EQ(open_note_script(key),
            "tell application \"Notes\"\n"
            "  set allNotes to every note\n"
            "  repeat with n in allNotes\n"
            "    if (id of n) ends with \"/ICNote/p123\" then\n"
            "      show n\n"
            "      activate\n"
            "      return id of n\n"
            "    end if\n"
            "  end repeat\n"
            "  return \"not found\"\n"
            "end tell");
  EXPECT_EQ(note_title_script(core),
            "tell application \"Notes\"\n"
            "  return name of note id \"x-coredata://X/ICNote/p1\"\n"
            "end tell");
  // Here a missing note gives an empty title, not the "not found" of the open script.
  EXPECT_EQ(note_title_script(key),
            "tell application \"Notes\"\n"
            "  repeat with n in every note\n"
            "    if (id of n) ends with \"/ICNote/p123\" then\n"
            "      return name of n\n"
            "    end if\n"
            "  end repeat\n"
            "  return \"\"\n"
            "end tell");
}

TEST_F(NotesLinksTest, TheScriptGoesToOsascriptAsItsOwnArgument) {
  // The blanks and the line feed around the id are there to show that output is trimmed at both
  // ends.
  sandbox().write_recording_program("osascript", " x-coredata://X/ICNote/p7 \n");
  EXPECT_EQ(open_note("applenotes://note/applenotes://note/p7"),
            (CommandResult{"open_apple_note", "x-coredata://X/ICNote/p7", 0}));
  EXPECT_EQ(note_title("x-coredata://X/ICNote/p7"),
            (CommandResult{"get_apple_note_title", "x-coredata://X/ICNote/p7", 0}));
  auto calls = sandbox().recorded_calls("osascript");
  ASSERT_EQ(calls.size(), 2u);
  // The whole script, line feeds included, is one argument after -e, so no shell splits it or
  // interprets its quotes.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-e", open_note_script(ShortNoteId{"p7"})}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"-e", note_title_script(CoreDataNoteId{"x-coredata://X/ICNote/p7"})}));
}

// The same output means different things to the two commands. After trimming, "not found" turns an
// opening into a failure with exit code 1 although the script ended with 0, whereas for a title it
// is simply the name of the note.
TEST_F(NotesLinksTest, AnswersFollowWhatTheScriptPrinted) {
  sandbox().write_program("osascript", "printf '\\n not found \\n'");
  EXPECT_EQ(open_note("applenotes://note/p1"),
            (CommandResult{"open_apple_note", "Note not found: applenotes://note/p1", 1}));
  EXPECT_EQ(note_title("applenotes://note/p1"), (CommandResult{"get_apple_note_title", "not found", 0}));

  sandbox().write_program("osascript",
                          "printf 'partial\\n'; printf ' 12:20: execution error: gone (-1728) \\n' >&2; exit 1");
  // Both streams are trimmed first and then joined without a separator, hence "partial12:20". The
  // title command leaves out the error stream and keeps only "partial", with the same exit code.
  EXPECT_EQ(open_note("x-coredata://X"),
            (CommandResult{"open_apple_note", "partial12:20: execution error: gone (-1728)", 1}));
  EXPECT_EQ(note_title("x-coredata://X"), (CommandResult{"get_apple_note_title", "partial", 1}));

  // A script ended by a signal has no exit status of its own, and -1 is answered in its place.
  sandbox().write_program("osascript", "kill -KILL $$");
  EXPECT_EQ(open_note("x-coredata://X").exit_code, -1);
  EXPECT_EQ(note_title("x-coredata://X").exit_code, -1);
}

// A Notes that never answers, or an osascript that never stops writing,
// ends within the limit and the output cap.
TEST_F(NotesLinksTest, AScriptThatHangsOrFloodsIsBounded) {
  // Shortens the limit to one second, which the message then names as 1 s.
  test::ScopedTiming limit(&Timing::notes_script_limit, std::chrono::milliseconds(1000));
  sandbox().write_program("osascript", "exec sleep 300");
  EXPECT_EQ(open_note("x-coredata://X"),
            (CommandResult{"open_apple_note", "Failed to run AppleScript: no answer within 1 s", 1}));
  // The title command gives no reason for the timeout, only exit code 1.
  EXPECT_EQ(note_title("applenotes://note/p1"), (CommandResult{"get_apple_note_title", "", 1}));
  sandbox().write_program("osascript", "exec yes title");
  CommandResult flood = note_title("x-coredata://X");
  // The fake never stops writing, so the call can return only because it is bounded. What is kept
  // is the beginning of the output.
  EXPECT_LE(flood.output.size(), kMaxProgramOutput);
  EXPECT_TRUE(flood.output.starts_with("title\ntitle")) << flood.output.substr(0, 40);
}

// Where no osascript exists (this platform's normal case).
TEST_F(NotesLinksTest, WithoutOsascriptTheStartFailureIsAnswered) {
  // With an empty list PATH holds the sandbox's bin folder and an empty one, so even an osascript
  // installed on the machine is not found.
  test::use_only_programs(sandbox(), {});
  EXPECT_EQ(open_note("applenotes://note/p1"),
            (CommandResult{"open_apple_note", "Failed to run AppleScript: No such file or directory (os error 2)", 1}));
  EXPECT_EQ(note_title("applenotes://note/p1"), (CommandResult{"get_apple_note_title", "", 1}));
}

}  // namespace
}  // namespace mossling
