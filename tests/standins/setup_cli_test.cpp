// The stand-in's set-up commands and its health command's failure modes.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

// Runs the command line tool in a fresh home folder for each test, so a configuration written by
// one test cannot affect another.
class TidewellSetupCli : public ::testing::Test {
 protected:
  fs::path state() const { return home_.path() / ".tidewell"; }
  // The arguments are taken by value because the program's path is put in front of them. Values in
  // extra override those of base_env.
  RunResult tw(std::vector<std::string> args, const Env& extra = {}) {
    args.insert(args.begin(), TIDEWELL_BIN);
    return run(args, base_env(home_.path(), extra));
  }

  TempDir home_;
};

TEST_F(TidewellSetupCli, SetupWritesAPrivateConfigOnlyWhenThereIsNone) {
  auto first = tw({"setup"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(fs::is_directory(state() / "workspace"));
  EXPECT_EQ(json::parse(read_file(state() / "tidewell.json")),
            json::parse(R"({"agents":{"defaults":{"workspace":"~/.tidewell/workspace"}},
                            "gateway":{"mode":"local","port":18789}})"));
  struct stat st {};
  ASSERT_EQ(::stat((state() / "tidewell.json").c_str(), &st), 0);
  // The mask 077 covers the group and other permission bits: mode 0600 passes, 0644 leaves 044 and
  // fails.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Compared as text afterwards, so even a rewrite with the same settings but other spacing would
  // fail.
  write_file(state() / "tidewell.json", R"({"gateway":{"port":28001}})");
  ASSERT_EQ(tw({"setup"}).exit_code, 0);
  EXPECT_EQ(read_file(state() / "tidewell.json"), R"({"gateway":{"port":28001}})");
}

TEST_F(TidewellSetupCli, WorkspaceSetupStartsAConfigurationOnlyWhenThereIsNone) {
  // The space in the path shows that the workspace is carried as one argument and stored
  // unchanged; its parent folder does not exist beforehand either.
  const std::string workspace = (home_.path() / "a b" / "ws").string();
  auto ws = tw({"setup", "--workspace", workspace}, {{"TIDEWELL_FAKE_SETUP_PORT", "28003"}});
  ASSERT_EQ(ws.exit_code, 0) << ws.err;
  EXPECT_EQ(ws.out, "Workspace ready at " + workspace + "\n");
  EXPECT_TRUE(fs::is_directory(workspace));
  EXPECT_EQ(json::parse(read_file(state() / "tidewell.json")),
            json({{"agents", {{"defaults", {{"workspace", workspace}}}}},
                  {"gateway", {{"mode", "local"}, {"port", 28003}}}}));

  write_file(state() / "tidewell.json", R"({"gateway":{"port":28001}})");
  ASSERT_EQ(tw({"setup", "--workspace", workspace}).exit_code, 0);
  EXPECT_EQ(read_file(state() / "tidewell.json"), R"({"gateway":{"port":28001}})");
  // The option without its value is an error, not a plain setup.
  EXPECT_EQ(tw({"setup", "--workspace"}).exit_code, 1);
}

TEST_F(TidewellSetupCli, VersionAndOnboard) {
  EXPECT_EQ(tw({"--version"}).out, "2026.4.1\n");
  // A version of blanks is printed as it is, with neither trimming nor a fallback to the default.
  EXPECT_EQ(tw({"--version"}, {{"TIDEWELL_FAKE_VERSION", "   "}}).out, "   \n");
  EXPECT_EQ(tw({"onboard", "--install-daemon"}).exit_code, 0);
  EXPECT_EQ(tw({"onboard"}).exit_code, 1);
}

TEST_F(TidewellSetupCli, HealthFailureModes) {
  write_file(state() / "tidewell.json", R"({"gateway":{"port":28002}})");
  auto lines = tw({"health", "--json"}, {{"TIDEWELL_FAKE_HEALTH_CLI", "fail-lines"}});
  EXPECT_EQ(lines.exit_code, 1);
  // The port comes from the configuration written above. The first line ends in CRLF and the
  // second in a bare line feed, which a reader of this output has to cope with.
  EXPECT_EQ(lines.out, "Gateway not reachable at 127.0.0.1:28002\r\nhint line 2\n");
  auto empty = tw({"health", "--json"}, {{"TIDEWELL_FAKE_HEALTH_CLI", "empty"}});
  EXPECT_EQ(empty.exit_code, 1);
  // Joining both streams checks in one step that neither holds text.
  EXPECT_EQ(empty.out + empty.err, "");
}

}  // namespace
}  // namespace standin_test
