// Help texts byte for byte, through the router as users reach them.

#include "cli/help_printer.hpp"

#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

// Compares help output byte for byte with texts kept here, mostly by running the program with a
// help switch. The options shared by the commands stand once in this constant and are joined into
// each command's text, so a change to them is made in one place. The last test skips the router
// and calls the formatting functions directly with a small signature, to check the marks for
// required, optional and value-taking parts.
const std::string kRuntimeOptions =
    "  -j, --json, --json-output, --jsonOutput\tEmit machine-readable JSON output\n"
    "  --plain\tEmit stable line-based output\n"
    "  -q, --quiet\tOnly emit minimal output\n"
    "  --no-color\tDisable colored output\n"
    "  --no-input\tDisable interactive prompts\n";

// The text is a std::string because it is put together at start-up from literals and the shared
// options.
struct HelpText {
  const char* command;
  std::string text;
};

// A shorter name for use in the table. It must stay above the table, as must the constant: objects
// at namespace scope in one source file are initialized in order of definition, and the table
// reads the text while it is being built.
const std::string& runtime = kRuntimeOptions;

// Each page runs in the same order: name and summary, a longer description, usage, arguments,
// options, examples. Blank lines separate the parts, and status and authorize, which take no
// arguments, have no such part. An optional argument appears as [title] in the usage line and as
// "title?" in the list, while the required id of edit appears as <id> and "id". The ids of
// complete and delete are shown as optional, yet both commands fail without them. The same letter
// can differ between pages: -n sets notes in add and edit but means a dry run in complete and
// delete.
const HelpText kCommandHelps[] = {
    {"show",
     "tallyknot show\nShow reminders\n\n"
     "Filters: today, tomorrow, week, overdue, upcoming, completed, all, or a date string.\n\n"
     "Usage:\n  tallyknot show [filter] [options]\n\n"
     "Arguments:\n  filter?\ttoday|tomorrow|week|overdue|upcoming|completed|all|<date>\n\n"
     "Options:\n  -l, --list <value>\tLimit to a specific list\n" +
         runtime +
         "\nExamples:\n  tallyknot\n  tallyknot today\n  tallyknot show overdue\n"
         "  tallyknot show 2026-01-04\n  tallyknot show --list Work\n"},
    {"list",
     "tallyknot list\nList reminder lists or show list contents\n\n"
     "Without a name, shows all lists. With a name, shows reminders in that list.\n\n"
     "Usage:\n  tallyknot list [name] [options]\n\n"
     "Arguments:\n  name?\tList name\n\n"
     "Options:\n  -r, --rename <value>\tRename the list\n  -d, --delete\tDelete the list\n"
     "  --create\tCreate list if missing\n  -f, --force\tSkip confirmation prompts\n" +
         runtime +
         "\nExamples:\n  tallyknot list\n  tallyknot list Work\n  tallyknot list Work --rename "
         "Office\n"
         "  tallyknot list Work --delete\n  tallyknot list Projects --create\n"},
    {"add",
     "tallyknot add\nAdd a reminder\n\nProvide a title as an argument or via --title.\n\n"
     "Usage:\n  tallyknot add [title] [options]\n\n"
     "Arguments:\n  title?\tReminder title\n\n"
     "Options:\n  --title <value>\tReminder title\n  -l, --list <value>\tList name\n"
     "  -d, --due <value>\tDue date\n  -n, --notes <value>\tNotes\n"
     "  -p, --priority <value>\tnone|low|medium|high\n" +
         runtime +
         "\nExamples:\n  tallyknot add \"Buy milk\"\n"
         "  tallyknot add --title \"Call mom\" --list Personal --due tomorrow\n"
         "  tallyknot add \"Review docs\" --priority high\n"},
    {"edit",
     "tallyknot edit\nEdit a reminder\n\nUse an index or ID prefix from the show output.\n\n"
     "Usage:\n  tallyknot edit <id> [options]\n\n"
     "Arguments:\n  id\tIndex or ID prefix\n\n"
     "Options:\n  -t, --title <value>\tNew title\n  -l, --list <value>\tMove to list\n"
     "  -d, --due <value>\tSet due date\n  -n, --notes <value>\tSet notes\n"
     "  -p, --priority <value>\tnone|low|medium|high\n  --clear-due\tClear due date\n"
     "  --complete\tMark completed\n  --incomplete\tMark incomplete\n" +
         runtime +
         "\nExamples:\n  tallyknot edit 1 --title \"New title\"\n  tallyknot edit 4A83 --due "
         "tomorrow\n"
         "  tallyknot edit 2 --priority high --notes \"Call before noon\"\n"
         "  tallyknot edit 3 --clear-due\n"},
    {"complete",
     "tallyknot complete\nMark reminders complete\n\nUse indexes or ID prefixes from show "
     "output.\n\n"
     "Usage:\n  tallyknot complete [ids] [options]\n\n"
     "Arguments:\n  ids?\tIndexes or ID prefixes\n\n"
     "Options:\n  -n, --dry-run\tPreview without changes\n" +
         runtime +
         "\nExamples:\n  tallyknot complete 1\n  tallyknot complete 1 2 3\n  tallyknot complete "
         "4A83\n"},
    {"delete",
     "tallyknot delete\nDelete reminders\n\nUse indexes or ID prefixes from show output.\n\n"
     "Usage:\n  tallyknot delete [ids] [options]\n\n"
     "Arguments:\n  ids?\tIndexes or ID prefixes\n\n"
     "Options:\n  -n, --dry-run\tPreview without changes\n  -f, --force\tSkip confirmation\n" +
         runtime +
         "\nExamples:\n  tallyknot delete 1\n  tallyknot delete 4A83\n  tallyknot delete 1 2 3 "
         "--force\n"},
    {"status",
     "tallyknot status\nShow Reminders authorization status\n\n"
     "Reports the current Reminders permission state without prompting.\n\n"
     "Usage:\n  tallyknot status [options]\n\n"
     "Options:\n" +
         runtime +
         "\nExamples:\n  tallyknot status\n  tallyknot status --json\n  tallyknot status "
         "--plain\n"},
    {"authorize",
     "tallyknot authorize\nRequest Reminders access\n\n"
     "Triggers the Reminders permission prompt when available.\n\n"
     "Usage:\n  tallyknot authorize [options]\n\n"
     "Options:\n" +
         runtime +
         "\nExamples:\n  tallyknot authorize\n  tallyknot authorize --json\n  tallyknot authorize "
         "--quiet\n"},
};

TEST(HelpPrinter, EveryCommandHelpIsExact) {
  // No fixture is written to this folder, so the help has to be produced without any stored
  // reminders.
  const auto root = testFolder();
  for (const HelpText& help : kCommandHelps) {
    const RunResult result = runTallyknot(root, {"tallyknot", help.command, "--help"});
    // The command name is added to the failure message because one loop serves all the pages.
    EXPECT_EQ(result.out, help.text) << help.command;
    EXPECT_EQ(result.status, 0);
  }
}

TEST(HelpPrinter, StatusHelpIsNineteenLines) {
  const RunResult result = runTallyknot(testFolder(), {"tallyknot", "status", "-h"});
  // Five lines of name, summary and description with their blanks, three for usage, six for the
  // options heading and the five shared options, and five for the blank, the heading and three
  // examples: 5 + 3 + 6 + 5 = 19.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 19);
}

TEST(HelpPrinter, RootHelpIsExact) {
  const RunResult result = runTallyknot(testFolder(), {"tallyknot", "--help"});
  // The version is the built-in one, since no environment value is given. Aliases such as ls, rm
  // and done are not listed, and the shared options appear only on the command pages, so a new
  // command needs a line here as well as an entry in the table above.
  EXPECT_EQ(result.out,
            "tallyknot 0.1.1\n"
            "Manage Apple Reminders from the terminal\n"
            "\n"
            "Usage:\n"
            "  tallyknot [command] [options]\n"
            "\n"
            "Commands:\n"
            "  show\tShow reminders\n"
            "  list\tList reminder lists or show list contents\n"
            "  add\tAdd a reminder\n"
            "  edit\tEdit a reminder\n"
            "  complete\tMark reminders complete\n"
            "  delete\tDelete reminders\n"
            "  status\tShow Reminders authorization status\n"
            "  authorize\tRequest Reminders access\n"
            "\n"
            "Run 'tallyknot <command> --help' for details.\n");
}

TEST(HelpPrinter, UsageMarksRequiredAndOptionalArguments) {
  flagwright::CommandSignature signature;
  // The last argument of make says whether the argument is optional: false gives <first>, true
  // gives [second].
  signature.arguments = {flagwright::ArgumentDefinition::make("first", std::nullopt, false),
                         flagwright::ArgumentDefinition::make("second", std::nullopt, true)};
  // With no flags or options in the signature, the "[options]" part is left out altogether.
  EXPECT_EQ(HelpPrinter::usageFragment(signature), "<first> [second]");
  // A single flag is enough to bring "[options]" into the usage line.
  signature.flags = {flagwright::FlagDefinition::make(
      "x", {flagwright::FlagwrightName::aliasShort("x")}, std::nullopt)};
  EXPECT_EQ(HelpPrinter::usageFragment(signature), "<first> [second] [options]");
  // The second parameter alone adds " <value>": it appears here even though the names belong to a
  // flag, so the caller must say whether a value is taken.
  EXPECT_EQ(HelpPrinter::formatNames(signature.flags[0].names, true), "-x <value>");
}

}  // namespace
}  // namespace tallyknot::testing
