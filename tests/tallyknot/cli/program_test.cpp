// The built program itself: exit statuses, its file name, the environment, real
// standard streams, and prompts on a pseudo-terminal.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

namespace fs = std::filesystem;

// Starts the built executable as a separate process and checks what a caller would see: its
// streams, its exit status and its effect on the store. Every test begins with the standard
// fixture, which the child process finds through an environment variable. One helper runs the
// program with piped streams and the other on a pseudo-terminal, which decides whether it prompts
// and whether it replaces control characters. count() runs the program once more to read the
// number of reminders back, so it reports what was really saved.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  std::map<std::string, std::string> environment() const {
    return {{"TALLYKNOT_STORE", files_.root().string()}};
  }

  // Puts the program's path first, as the first argument of a process is by convention its own
  // name.
  static std::vector<std::string> argv(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{std::string{TALLYKNOT_BIN}};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
    return runProgram(TALLYKNOT_BIN, argv(arguments), environment(), input);
  }

  // On a terminal both output streams arrive together, so tests look for error messages in out as
  // well.
  RunResult runOnTerminal(const std::vector<std::string>& arguments, const std::string& input) {
    return runProgramOnTerminal(TALLYKNOT_BIN, argv(arguments), environment(), input);
  }

  // The text keeps its newline, so the five reminders of the fixture read as "5\n".
  std::string count() { return run({"all", "-q"}).out; }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(ProgramTest, ExitStatusAndStreams) {
  const RunResult shown = run({"show", "all", "--plain"});
  EXPECT_EQ(shown.status, 0);
  // Plain form writes one line per reminder, so counting newlines counts reminders.
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 5);
  EXPECT_EQ(shown.err, "");

  const RunResult unknown = run({"foo"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown subcommand 'foo' for command 'tallyknot'\n");

  // With access denied, the state itself still goes to standard output, while the explanation goes
  // to standard error and the status becomes 1.
  files_.writeSettings("denied");
  const RunResult denied = run({"authorize"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.out, "Reminders access: Denied\n");
  EXPECT_EQ(denied.err.rfind("Reminders access denied.", 0), 0u);
}

// Output that cannot be written is a failure of the run, reported on standard error;
// a change the command made stays made, and nothing lands in the store's files.
TEST_F(ProgramTest, OutputThatCannotBeWrittenFails) {
  // Taken before the cases run, since the last of them adds a reminder.
  const std::string before = count();
  struct Case {
    const char* name;
    OutputTarget target;
    std::vector<std::string> arguments;
    const char* error;
  };
  const Case cases[] = {
      {"full device", OutputTarget::full, {"show", "all"}, "No space left on device"},
      {"closed", OutputTarget::closed, {"status"}, "Bad file descriptor"},
      {"closed, after a change", OutputTarget::closed, {"add", "kept", "--list", "Work"},
       "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = runProgram(TALLYKNOT_BIN, argv(c.arguments), environment(), "", c.target);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string{"Failed to write output: "} + c.error + "\n");
  }
  // Only the add changes the store, and its reminder is saved although its output failed: 5
  // becomes 6. The conversion stops at the newline that ends the count.
  EXPECT_EQ(std::stoi(count()), std::stoi(before) + 1);
  const RunResult shown = run({"show", "all", "--plain"});
  // The title is the last field of a plain row, so the tab before it and the newline after it make
  // this match the whole field.
  EXPECT_NE(shown.out.find("\tkept\n"), std::string::npos) << shown.out;
}

// Escape sequences in a title reach a terminal only as visible replacements; the
// plain form, and the standard form into a pipe, keep the text as it is.
TEST_F(ProgramTest, ControlCharactersAreShownOnATerminal) {
  // The literal is split after each hex escape because such an escape takes in all hex digits that
  // follow, and b and c are hex digits. Written together, "\x07b" would be read as one escape.
  const std::string title = "a\x1b]0;pwned\x07" "b\xc2\x9b" "c\td";
  ASSERT_EQ(run({"add", title, "--list", "Work", "-q"}).status, 0);
  const RunResult terminal = runOnTerminal({"show", "all"}, "");
  // Each control character becomes one replacement, including the two-byte C2 9B, which encodes a
  // single character. The tab is kept.
  EXPECT_NE(terminal.out.find("a\uFFFD]0;pwned\uFFFDb\uFFFDc\td"), std::string::npos) << terminal.out;
  EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos);
  EXPECT_NE(run({"show", "all"}).out.find(title), std::string::npos);
  EXPECT_NE(run({"show", "all", "--plain"}).out.find(title), std::string::npos);
}

// Texts from outside (list names, identifiers in another program's files) reach a
// terminal only as visible replacements in echoes, prompts and error messages too.
TEST_F(ProgramTest, EchoesPromptsAndErrorsShowControlCharactersOnATerminal) {
  const std::string evil = "E\x1b[2J\x1b]0;owned\x07" "v\x7fl\xc2\x9b";
  const std::string shown = "E\uFFFD[2J\uFFFD]0;owned\uFFFDv\uFFFDl\uFFFD";
  // Both reminders below start with these characters and differ only in the final digit, so "abcd"
  // matches the two of them and the error message has to print both identifiers.
  const std::string foreignId = "abcd\x1b[2J\x7f";
  files_.addReminder({foreignId + "1", ids::work, 10, "one", std::nullopt, 0, std::nullopt, std::nullopt});
  files_.addReminder({foreignId + "2", ids::work, 11, "two", std::nullopt, 0, std::nullopt, std::nullopt});
  // The cases share one store and must stay in this order: the rename needs the list created
  // first, and the deletion needs the renamed one.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed;
    std::vector<std::string> expected;
  } cases[] = {
      {"created", {"list", evil, "--create"}, "", {"Created list \"" + shown + "\""}},
      {"renamed", {"list", evil, "--rename", evil + "2"}, "",
       {"Renamed list \"" + shown + "\" to \"" + shown + "2\""}},
      {"deleted after the prompt", {"list", evil + "2", "--delete"}, "y\n",
       {"Delete list \"" + shown + "2\"? [y/N]", "Deleted list \"" + shown + "2\""}},
      {"list not found", {"list", "No" + evil}, "", {"List not found: \"No" + shown + "\"."}},
      {"ambiguous foreign identifiers", {"edit", "abcd", "--title", "t"}, "",
       {"Identifier \"abcd\" matches multiple reminders: abcd\uFFFD[2J\uFFFD1, abcd\uFFFD[2J\uFFFD2."}},
      {"a title with DEL", {"add", "a\x7f" "b", "--list", "Personal"}, "", {"\u2713 a\uFFFDb [Personal]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult terminal = runOnTerminal(c.arguments, c.typed);
    for (const std::string& text : c.expected) EXPECT_NE(terminal.out.find(text), std::string::npos) << terminal.out;
    // Finding the replacements does not rule out a raw copy elsewhere in the output, so each
    // control character is searched for as well.
    for (const char* control : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) {
      EXPECT_EQ(terminal.out.find(control), std::string::npos) << terminal.out;
    }
  }
  // Into a pipe, messages keep the text as it is.
  const RunResult piped = run({"list", "No" + evil});
  EXPECT_EQ(piped.err, "List not found: \"No" + evil + "\".\n");
}

TEST_F(ProgramTest, AnotherFileNameIsAnUnknownCommand) {
  // The program takes its command name from the file name it is run under, so a copy called
  // "reminders" is refused. Asking for the version still works there, which means it is answered
  // before the name is checked.
  const fs::path copy = testFolder() / "reminders";
  fs::copy_file(TALLYKNOT_BIN, copy);
  const RunResult result = runProgram(copy.string(), {copy.string(), "show"}, environment());
  EXPECT_EQ(result.err, "Unknown command 'reminders'\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(runProgram(copy.string(), {copy.string(), "-V"}, environment()).out, "0.1.1\n");
}

TEST_F(ProgramTest, VersionFromTheEnvironment) {
  auto env = environment();
  // A value set here replaces the built-in version in the output.
  env["TALLYKNOT_VERSION"] = "9.9.9";
  EXPECT_EQ(runProgram(TALLYKNOT_BIN, {"tallyknot", "--version"}, env).out, "9.9.9\n");
  env["TALLYKNOT_VERSION"] = "";
  EXPECT_EQ(runProgram(TALLYKNOT_BIN, {"tallyknot", "--version"}, env).out, "0.1.1\n");
}

TEST_F(ProgramTest, PipedInputNeverPrompts) {
  // Without a terminal the title is not read from the input, so "Tea" is ignored and the command
  // fails.
  const RunResult add = run({"add"}, "Tea\n");
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, "Missing title. Provide it as an argument or via --title.\n");
  EXPECT_EQ(add.status, 1);

  // No question is asked here, so the piped "n" does not stop the deletion and one of the five
  // reminders goes.
  const RunResult removed = run({"delete", "1"}, "n\n");
  EXPECT_EQ(removed.out, "Deleted 1 reminder(s)\n");
  EXPECT_EQ(count(), "4\n");
}

TEST_F(ProgramTest, DeletePromptOnATerminal) {
  // Agreement removes three of the five reminders and leaves 2; any other answer here leaves all
  // 5. The byte 04 is Ctrl-D, which ends the input on a terminal and counts as a refusal.
  const struct {
    const char* typed;
    const char* left;
  } cases[] = {{"YES\n", "2\n"}, {"yep\n", "5\n"}, {"\n", "5\n"}, {"\x04", "5\n"}};
  for (const auto& c : cases) {
    // Restores the reminders that the first case deletes, so that numbers 1 to 3 exist again.
    writeStandardFixture(files_);
    const RunResult result = runOnTerminal({"delete", "1", "2", "3"}, c.typed);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Delete 3 reminder(s)? [y/N] "), std::string::npos) << result.out;
    // The confirmation must appear exactly when the reminders are gone, so the two conditions are
    // compared with each other.
    EXPECT_EQ(result.out.find("Deleted") != std::string::npos, std::string{c.left} == "2\n");
    EXPECT_EQ(count(), c.left) << c.typed;
  }
}

TEST_F(ProgramTest, TitlePromptOnATerminal) {
  // Spaces around the typed title are trimmed, as the echo of the new reminder shows.
  const RunResult added = runOnTerminal({"add", "--list", "Personal"}, "  Tea  \n");
  EXPECT_EQ(added.status, 0) << added.out;
  EXPECT_NE(added.out.find("Title: "), std::string::npos) << added.out;
  EXPECT_NE(added.out.find("\u2713 Tea [Personal] \u2014 no due date"), std::string::npos);

  const RunResult ended = runOnTerminal({"add"}, "\x04");
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.out.find("Missing title."), std::string::npos) << ended.out;
  // Five from the fixture plus Tea make 6, so the attempt that ended without a title added
  // nothing.
  EXPECT_EQ(count(), "6\n");
}

// Needs no fixture and passes an empty environment, because printing the version does not depend
// on a store.
TEST(ProgramInRuntimes, BuildTreeCarriesTheRuntimesLayout) {
  const fs::path shipped = fs::path{TALLYKNOT_RUNTIMES_DIR} / "tallyknot" / "tallyknot";
  ASSERT_TRUE(fs::exists(shipped));
  EXPECT_EQ(runProgram(shipped.string(), {shipped.string(), "-V"}, {}).out, "0.1.1\n");
}

}  // namespace
}  // namespace tallyknot::testing
