/*
 * Checks how structs with Flag, Option, Argument and OptionGroup members become a
 * CommandSignature, and how those members hold values. CommandSignature::describe calls a struct's
 * visitMembers, which hands over each member with its name; the name supplies the label and any
 * derived option names. One test carries the result on through flattened and CommandParser. The
 * later tests cover reading values before and after they are set, and command types that describe
 * themselves and their subcommands.
 */
#include "flagwright/declarations.hpp"

#include <gtest/gtest.h>

#include "flagwright/parsable_command.hpp"
#include "flagwright/parser.hpp"

namespace flagwright {
namespace {

// The innermost of three levels: AddCommand holds an Output group, which in turn holds this one.
struct Verbosity {
  Flag verbose{false, NameSpecification::short_("v"), "Talk more"};
  Option<long> level{NameSpecification::long_("level")};

  // The order of the calls, not the order of the fields, decides the order in the signature. The
  // text passed along is what labels and derived names are made from.
  template <class Visit>
  void visitMembers(Visit& visit) const {
    visit("verbose", verbose);
    visit("level", level);
  }
};

struct Output {
  OptionGroup<Verbosity> verbosity;
  Flag quiet{false, NameSpecification::long_()};

  template <class Visit>
  void visitMembers(Visit& visit) const {
    // Visits quiet before verbosity although the fields are declared the other way round.
    visit("quiet", quiet);
    visit("verbosity", verbosity);
  }
};

// Mixes the cases that describe has to tell apart: names with a leading underscore, an optional
// and a required argument, a group, a plain int and a member visited without a name.
struct AddCommand {
  Flag _force{false, NameSpecification::long_(), "Skip confirmation"};
  Option<std::string> list{NameSpecification::shortAndLong(), "List name"};
  Argument<std::optional<std::string>> title{"Reminder title"};
  OptionGroup<Output> output;
  int counter = 0;  // not a declaration
  // Two specifications give two names: the custom short D, and a long name derived from the label.
  // The member name "_dueInDays" loses its underscore and becomes the label "dueInDays", then the
  // long name "due-in-days".
  Option<std::vector<long>> _dueInDays{
      {NameSpecification::customShort("D", true), NameSpecification::automatic()}, std::nullopt,
      OptionParsingStrategy::upToNextOption};
  Argument<long> count;
  Flag hidden{false, NameSpecification::long_("hidden")};

  template <class Visit>
  void visitMembers(Visit& visit) const {
    visit("_force", _force);
    visit("list", list);
    visit("title", title);
    visit("output", output);
    visit("counter", counter);
    visit("_dueInDays", _dueInDays);
    visit("count", count);
    // The empty name keeps this flag out of the signature, even though its specification spells
    // out a long name.
    visit("", hidden);  // a member without a name
  }
};

using Names = std::vector<FlagwrightName>;

// Neither counter nor hidden appears in the expected lists. An argument is marked optional when
// its wrapped type is std::optional, so title gets true and count, a plain long, gets false.
TEST(DescribeTest, VisitsMembersInDeclarationOrder) {
  const CommandSignature signature = CommandSignature::describe(AddCommand{});

  EXPECT_EQ(signature.flags,
            std::vector<FlagDefinition>{
                FlagDefinition::make("force", Names{FlagwrightName::long_("force")}, "Skip confirmation")});
  EXPECT_EQ(signature.options,
            (std::vector<OptionDefinition>{
                OptionDefinition::make("list", Names{FlagwrightName::short_("l"), FlagwrightName::long_("list")},
                                       "List name", OptionParsingStrategy::singleValue),
                OptionDefinition::make("dueInDays",
                                       Names{FlagwrightName::short_("D"), FlagwrightName::long_("due-in-days")},
                                       std::nullopt, OptionParsingStrategy::upToNextOption)}));
  EXPECT_EQ(signature.arguments, (std::vector<ArgumentDefinition>{
                                     ArgumentDefinition::make("title", "Reminder title", true),
                                     ArgumentDefinition::make("count", std::nullopt, false)}));
  // The group holds its value's own signature, nested groups included.
  ASSERT_EQ(signature.optionGroups.size(), 1u);
  EXPECT_EQ(signature.optionGroups[0], CommandSignature::describe(Output{}));
  ASSERT_EQ(signature.optionGroups[0].optionGroups.size(), 1u);
  EXPECT_EQ(signature.optionGroups[0].optionGroups[0], CommandSignature::describe(Verbosity{}));
}

// Flattening is needed first because the parser does not look into groups. Here --quiet comes from
// one level down, and -v and --level from two. Results are stored under labels, so -v is recorded
// as "verbose".
TEST(DescribeTest, DescribedGroupsParseOnceFlattened) {
  const CommandSignature flat = CommandSignature::describe(AddCommand{}).flattened();
  const ParsedValues values = CommandParser(flat).parse({"-l", "Work", "--quiet", "-v", "--level", "3"});
  EXPECT_EQ(values, (ParsedValues{{}, {{"list", {"Work"}}, {"level", {"3"}}}, {"quiet", "verbose"}}));
}

// An int has no visitMembers, and describe must still compile and return an empty signature.
TEST(DescribeTest, AValueWithoutMembersHasAnEmptySignature) {
  EXPECT_EQ(CommandSignature::describe(42), CommandSignature{});
}

TEST(DeclarationValueTest, StoredValuesReadBack) {
  // The L suffix makes the first argument a long, the wrapped type, so this starts out with a
  // stored value instead of unbound.
  Option<long> level{3L, NameSpecification::long_()};
  EXPECT_EQ(level.wrappedValue(), 3);
  level.setWrappedValue(5);
  EXPECT_EQ(level.wrappedValue(), 5);

  Argument<std::string> name{"Work", std::nullopt};
  EXPECT_EQ(name.wrappedValue(), "Work");
}

// An optional type has a natural value for "not given", so reading it early gives nullopt where a
// plain type would stop the process.
TEST(DeclarationValueTest, UnboundOptionalReadsAsAbsent) {
  const Option<std::optional<std::string>> list{NameSpecification::long_()};
  EXPECT_EQ(list.wrappedValue(), std::nullopt);
  const Argument<std::optional<long>> count;
  EXPECT_EQ(count.wrappedValue(), std::nullopt);
}

using DeclarationValueDeathTest = testing::Test;

// EXPECT_DEATH runs the read in a child process and matches its error output. The leading ^
// requires the message to come first. The message names the wrapped type, Int or String, and not
// the member.
TEST_F(DeclarationValueDeathTest, UnboundPlainValueStopsTheProcess) {
  const Option<long> level{NameSpecification::long_()};
  EXPECT_DEATH((void)level.wrappedValue(), "^Flagwright option 'Int' accessed before being bound\n");
  const Argument<std::string> name{"help"};
  EXPECT_DEATH((void)name.wrappedValue(), "^Flagwright argument 'String' accessed before being bound\n");
}

struct Greet : ParsableCommand {
  static CommandDescription commandDescription() {
    return {.commandName = "greet", .abstract = "Say hello", .usageExamples = {{"greet", "Greets"}}};
  }
};

// Leaves commandName out and names Greet twice, since the default is stated separately from the
// list of subcommands.
struct Root : ParsableCommand {
  static CommandDescription commandDescription() {
    return {.abstract = "Root",
            .subcommands = {CommandType::of<Greet>()},
            .defaultSubcommand = CommandType::of<Greet>()};
  }
};

// CommandType::of stands for a command type as a value: two made from the same type are equal, and
// commandDescription on one reaches that type's static function.
TEST(ParsableCommandTest, DescriptionsReachSubcommandsThroughTheirTypes) {
  const CommandDescription root = Root::commandDescription();
  ASSERT_EQ(root.subcommands.size(), 1u);
  EXPECT_EQ(root.subcommands[0], CommandType::of<Greet>());
  EXPECT_NE(root.subcommands[0], CommandType::of<Root>());
  EXPECT_EQ(root.subcommands[0].commandDescription().commandName, "greet");
  EXPECT_EQ(root.defaultSubcommand, CommandType::of<Greet>());
  // The base supplies an empty description, which a command that declares none of its own falls
  // back on.
  EXPECT_EQ(ParsableCommand::commandDescription(), CommandDescription{});
}

// ExitCode puts its number into the text, negative values included, and compares by that number.
// ValidationError passes its message through unchanged.
TEST(ParsableCommandTest, ResultTypesDescribeThemselves) {
  EXPECT_STREQ(ExitCode::failure.what(), "ExitCode(1)");
  EXPECT_EQ(ExitCode(-3).description(), "ExitCode(-3)");
  EXPECT_EQ(ExitCode::success, ExitCode(0));
  EXPECT_STREQ(ValidationError("Pick one list").what(), "Pick one list");
}

}  // namespace
}  // namespace flagwright
