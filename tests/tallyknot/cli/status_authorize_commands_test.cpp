// status and authorize for every stored access state and answer of the prompt.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

// Runs status and authorize through two tables of cases, each of which starts from a given stored
// access state. Every case compares both output streams, the exit status and the state stored
// afterwards, since status must leave that state alone while authorize may change it. The
// constants hold message texts shared by several cases: the first two are errors from authorize,
// and the third closes some of the reports that status prints.
const std::string kAccessDenied =
    "Reminders access denied. Run `tallyknot authorize` to trigger the prompt, then allow "
    "Terminal (or tallyknot) in System Settings > Privacy & Security > Reminders. If running over "
    "SSH, grant access on the Mac that runs the command.\n";
const std::string kWriteOnly =
    "Reminders access is write-only. Switch to Full Access in System Settings > Privacy & "
    "Security > Reminders.\n";
const std::string kOverSsh =
    "If running over SSH, grant access on the Mac that runs the command.\n";

// One row of the status table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct StatusCase {
  const char* name;
  const char* stored;  // "" for a store that does not exist yet
  const char* form;
  std::string out;
};

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, ReportsWithoutPromptingAndSucceeds) {
  const StatusCase& c = GetParam();
  StoreFiles files{testFolder() / "store"};
  // The prepared answer is "grant", so a prompt shown by mistake would change the stored state and
  // be caught below. The case without a store skips this call, so nothing is created on disk.
  if (*c.stored) files.writeSettings(c.stored, "grant");
  std::vector<std::string> argv{"tallyknot", "status"};
  // Tests the first character, so a case with no form adds no argument and gets the standard
  // output.
  if (*c.form) argv.push_back(c.form);
  const RunResult result = runTallyknot(files.root(), argv);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files.storedAuthorization(), c.stored) << "status never prompts";
  // Asking for the status must not create the store as a side effect.
  if (!*c.stored) {
    EXPECT_FALSE(std::filesystem::exists(files.root()));
  }
}

// An unknown stored word is reported as denied but stays in the file as it was. In standard form,
// each state short of full access is followed by advice on how to change it, while plain, JSON and
// quiet give the state alone.
INSTANTIATE_TEST_SUITE_P(
    States, StatusTest,
    ::testing::Values(
        StatusCase{
            "Denied", "denied", "",
            "Reminders access: Denied\nGrant access in System Settings > Privacy & Security > "
            "Reminders for Terminal (or tallyknot).\n" +
                kOverSsh},
        StatusCase{"Restricted", "restricted", "",
                   "Reminders access: Restricted\nGrant access in System Settings > Privacy & "
                   "Security > Reminders for Terminal (or tallyknot).\n" +
                       kOverSsh},
        StatusCase{"NoStoreYet", "", "",
                   "Reminders access: Not determined\nRun `tallyknot authorize` to trigger the "
                   "system prompt.\nIf needed, open System Settings > Privacy & Security > "
                   "Reminders and allow Terminal (or tallyknot).\n"},
        StatusCase{"WriteOnly", "write-only", "",
                   "Reminders access: Write-only\nSwitch to Full Access in System Settings > "
                   "Privacy & Security > Reminders.\n" +
                       kOverSsh},
        StatusCase{"FullAccess", "full-access", "", "Reminders access: Full access\n"},
        StatusCase{"UnknownStateIsDenied", "bogus", "--plain", "denied\n"},
        StatusCase{"DeniedPlain", "denied", "--plain", "denied\n"},
        StatusCase{"DeniedJson", "denied", "--json",
                   "{\n  \"authorized\" : false,\n  \"status\" : \"denied\"\n}\n"},
        StatusCase{"FullAccessJson", "full-access", "-j",
                   "{\n  \"authorized\" : true,\n  \"status\" : \"full-access\"\n}\n"},
        StatusCase{"DeniedQuiet", "denied", "--quiet", "0\n"},
        StatusCase{"FullAccessQuiet", "full-access", "-q", "1\n"}),
    [](const auto& info) { return std::string{info.param.name}; });

// One row of the authorize table. The answer is what the prompt would return if it were shown, and
// the last field is the state expected in the store after the run.
struct AuthorizeCase {
  const char* name;
  const char* stored;
  const char* answer;
  const char* form;
  std::string out;
  std::string err;
  const char* storedAfter;
};

class AuthorizeTest : public ::testing::TestWithParam<AuthorizeCase> {};

// The stored state decides whether the answer matters at all. For a state already decided, the
// cases prepare an answer that would change it, so an unwanted prompt would show up in the final
// comparison.
TEST_P(AuthorizeTest, PromptsOnlyWhenUndecided) {
  const AuthorizeCase& c = GetParam();
  StoreFiles files{testFolder() / "store"};
  files.writeSettings(c.stored, c.answer);
  std::vector<std::string> argv{"tallyknot", "authorize"};
  if (*c.form) argv.push_back(c.form);
  const RunResult result = runTallyknot(files.root(), argv);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  // The expected status follows from the expected error text: a case with an error must exit with
  // 1, all others with 0.
  EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(files.storedAuthorization(), c.storedAfter);
}

// A refusal is stored and reported on both streams, the state on one and the advice on the other.
// A prompt that fails is different: no state is printed and the store stays undecided. Quiet form
// shortens only the state, so a denied run still writes its full error.
INSTANTIATE_TEST_SUITE_P(
    States, AuthorizeTest,
    ::testing::Values(
        AuthorizeCase{"UndecidedGranted", "not-determined", "grant", "",
                      "Reminders access: Full access\n", "", "full-access"},
        AuthorizeCase{"UndecidedRefused", "not-determined", "deny", "",
                      "Reminders access: Denied\n", kAccessDenied, "denied"},
        AuthorizeCase{"PromptFails", "not-determined", "error", "", "",
                      "Reminders access request failed.\n", "not-determined"},
        AuthorizeCase{"DeniedAsksNoMore", "denied", "grant", "", "Reminders access: Denied\n",
                      kAccessDenied, "denied"},
        AuthorizeCase{"RestrictedAsksNoMore", "restricted", "grant", "--plain", "restricted\n",
                      kAccessDenied, "restricted"},
        AuthorizeCase{"WriteOnly", "write-only", "grant", "--json",
                      "{\n  \"authorized\" : false,\n  \"status\" : \"write-only\"\n}\n",
                      kWriteOnly, "write-only"},
        AuthorizeCase{"FullQuiet", "full-access", "deny", "--quiet", "1\n", "", "full-access"},
        AuthorizeCase{"DeniedQuiet", "denied", "grant", "-q", "0\n", kAccessDenied, "denied"}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace tallyknot::testing
