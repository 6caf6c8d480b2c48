/*
 * Checks how Program::resolve walks from a full word list to one command and its parsed values.
 * The first word picks a top-level command, further words pick subcommands, and a default steps in
 * when no subcommand word is there. The words left over go to the parser with the chosen command's
 * signature. Both tables run against the same set of command trees from make_program. Failures
 * arrive as FlagwrightProgramError, which also wraps the parser's own errors.
 */
#include "flagwright/program.hpp"

#include <gtest/gtest.h>

namespace flagwright {
namespace {

using Names = std::vector<FlagwrightName>;

// A command without subcommands, where resolving stops. With the default empty signature it still
// accepts positionals but refuses every option.
CommandDescriptor leaf(const std::string& name, CommandSignature signature = {}) {
  return {name, name + " abstract", std::nullopt, std::move(signature), {}, std::nullopt};
}

// The default is given by name and is not checked here, which lets a test name one that does not
// exist.
CommandDescriptor parent(const std::string& name, std::vector<CommandDescriptor> subcommands,
                         std::optional<std::string> default_name) {
  return {name, name + " abstract", std::nullopt, {}, std::move(subcommands), std::move(default_name)};
}

// Declares a list option and a JSON flag, so the tables can show that words after an implied
// default are parsed with the default's signature.
CommandSignature show_signature() {
  return {{ArgumentDefinition::make("filter", std::nullopt, true)},
          {OptionDefinition::make("list", Names{FlagwrightName::short_("l"), FlagwrightName::long_("list")},
                                  std::nullopt, OptionParsingStrategy::singleValue)},
          {FlagDefinition::make("jsonOutput", Names{FlagwrightName::short_("j"), FlagwrightName::long_("json")},
                                std::nullopt)},
          {}};
}

// A tool-shaped root plus command trees with and without a usable default.
Program make_program() {
  // The two roots with show and add behave alike under different names. nodefault and baddefault
  // differ in having no default or one that matches nothing, and outer needs two defaults in a row
  // to reach inner.
  return Program({
      parent("tallyknot", {leaf("show", show_signature()), leaf("add")}, "show"),
      parent("list", {leaf("show", show_signature()), leaf("add")}, "show"),
      parent("nodefault", {leaf("show")}, std::nullopt),
      parent("baddefault", {leaf("show")}, "missing"),
      parent("outer", {parent("middle", {leaf("inner")}, "inner")}, "middle"),
      leaf("plain"),
  });
}

// The path holds the names from the top-level command down to the chosen one, with implied
// defaults included.
struct ResolveCase {
  const char* name;
  std::vector<std::string> argv;
  std::vector<std::string> path;
  ParsedValues values;
};

class ResolveTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, SelectsTheCommand) {
  const ResolveCase& c = GetParam();
  const CommandInvocation invocation = make_program().resolve(c.argv);
  EXPECT_EQ(invocation.path, c.path);
  // The last path entry must name the returned descriptor. This needs a non-empty path, which
  // every row provides.
  EXPECT_EQ(invocation.descriptor.name, c.path.back());
  EXPECT_EQ(invocation.parsedValues, c.values);
}

// A next word that starts with a dash, even a lone "-" or "--", selects the default and stays in
// the input. For "tallyknot -- add" the default show therefore gets "-- add", and the parser turns
// add into a positional. Once a leaf is reached, later words are no longer matched as commands, so
// "tallyknot show add" also yields the positional add. A first word such as "/opt/bin/glassmoth"
// is dropped, and matching begins with the next one.
const ResolveCase kResolveCases[] = {
    {"RootAloneTakesTheDefault", {"tallyknot"}, {"tallyknot", "show"}, {}},
    {"OptionFirstTakesTheDefault", {"tallyknot", "--json"}, {"tallyknot", "show"}, {{}, {}, {"jsonOutput"}}},
    {"DefaultParsesEverythingAfterTheRoot", {"tallyknot", "-l", "Work", "today"}, {"tallyknot", "show"},
     {{"today"}, {{"list", {"Work"}}}, {}}},
    {"LoneDashTakesTheDefault", {"tallyknot", "-"}, {"tallyknot", "show"}, {{"-"}, {}, {}}},
    {"TerminatorTakesTheDefault", {"tallyknot", "--", "add"}, {"tallyknot", "show"}, {{"add"}, {}, {}}},
    {"NamedSubcommand", {"tallyknot", "add", "Milk"}, {"tallyknot", "add"}, {{"Milk"}, {}, {}}},
    {"NamedSubcommandTakesFurtherWordsAsPositionals", {"tallyknot", "show", "add"}, {"tallyknot", "show"},
     {{"add"}, {}, {}}},
    {"OtherTreeDefault", {"list", "--json"}, {"list", "show"}, {{}, {}, {"jsonOutput"}}},
    {"DefaultsChainDownwards", {"outer"}, {"outer", "middle", "inner"}, {}},
    {"LeafAtTopLevel", {"plain", "x"}, {"plain"}, {{"x"}, {}, {}}},
    {"GlassmothPrefixIsDropped", {"/opt/bin/glassmoth", "tallyknot", "add"}, {"tallyknot", "add"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Program, ResolveTest, testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The description is checked next to the error value, so a change in the wording shows up as well.
struct ResolveFailureCase {
  const char* name;
  std::vector<std::string> argv;
  FlagwrightProgramError expected;
  const char* description;
};

class ResolveFailureTest : public testing::TestWithParam<ResolveFailureCase> {};

TEST_P(ResolveFailureTest, FailsWithTheError) {
  const ResolveFailureCase& c = GetParam();
  // Only FlagwrightProgramError is caught, so a parser error that escaped without being wrapped
  // would fail the test.
  try {
    make_program().resolve(c.argv);
    FAIL() << "resolved without error";
  } catch (const FlagwrightProgramError& error) {
    EXPECT_EQ(error, c.expected);
    EXPECT_STREQ(error.what(), c.description);
  }
}

// An empty word is no option and so does not select the default; it is looked up as a subcommand
// and refused. A default that names no subcommand gives the same error as having none. In deeper
// trees the error names the nearest parent: "outer middle nope" blames middle, not outer. A
// wrapped parser error keeps its original text, with nothing added in front.
const ResolveFailureCase kResolveFailureCases[] = {
    {"EmptyList", {}, FlagwrightProgramError::missingCommand(), "No command specified"},
    {"OnlyAGlassmothPath", {"/Applications/Glassmoth.app/Contents/MacOS/glassmoth"},
     FlagwrightProgramError::missingCommand(), "No command specified"},
    {"GlassmothElsewhereIsKept", {"glassmoth-helper", "tallyknot"},
     FlagwrightProgramError::unknownCommand("glassmoth-helper"), "Unknown command 'glassmoth-helper'"},
    {"UnknownCommand", {"bogus"}, FlagwrightProgramError::unknownCommand("bogus"), "Unknown command 'bogus'"},
    {"CommandNamesAreCaseSensitive", {"Tallyknot"}, FlagwrightProgramError::unknownCommand("Tallyknot"),
     "Unknown command 'Tallyknot'"},
    {"UnknownSubcommand", {"list", "rename"}, FlagwrightProgramError::unknownSubcommand("list", "rename"),
     "Unknown subcommand 'rename' for command 'list'"},
    {"EmptyWordIsNoOption", {"tallyknot", ""}, FlagwrightProgramError::unknownSubcommand("tallyknot", ""),
     "Unknown subcommand '' for command 'tallyknot'"},
    {"NoDefault", {"nodefault"}, FlagwrightProgramError::missingSubcommand("nodefault"),
     "Command 'nodefault' requires a subcommand"},
    {"NoDefaultBeforeAnOption", {"nodefault", "--json"}, FlagwrightProgramError::missingSubcommand("nodefault"),
     "Command 'nodefault' requires a subcommand"},
    {"DefaultNamingNoSubcommand", {"baddefault"}, FlagwrightProgramError::missingSubcommand("baddefault"),
     "Command 'baddefault' requires a subcommand"},
    {"UnknownSubcommandDeeper", {"outer", "middle", "nope"},
     FlagwrightProgramError::unknownSubcommand("middle", "nope"), "Unknown subcommand 'nope' for command 'middle'"},
    {"ParseErrorIsWrapped", {"tallyknot", "add", "-x"},
     FlagwrightProgramError::parsingError(FlagwrightError::unknownOption("--x")), "Unknown option --x"},
    {"ParseErrorOfTheDefault", {"tallyknot", "--list"},
     FlagwrightProgramError::parsingError(FlagwrightError::missingValue("list")), "Missing value for option list"},
};

// The suite and case names together form the test's name, so names within this table must not
// repeat.
INSTANTIATE_TEST_SUITE_P(Program, ResolveFailureTest, testing::ValuesIn(kResolveFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparing only the outer kind would make every parsing error equal, and the wrapped cases in the
// table above would then accept the wrong cause.
TEST(FlagwrightProgramErrorTest, ParsingErrorsCompareByTheWrappedError) {
  EXPECT_EQ(FlagwrightProgramError::parsingError(FlagwrightError::missingValue("due")),
            FlagwrightProgramError::parsingError(FlagwrightError::missingValue("due")));
  EXPECT_NE(FlagwrightProgramError::parsingError(FlagwrightError::missingValue("due")),
            FlagwrightProgramError::parsingError(FlagwrightError::missingValue("list")));
}

}  // namespace
}  // namespace flagwright
