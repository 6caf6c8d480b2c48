// Edits of files shared with other processes wait for their lock only so long:
// a synchronous command (the window waits on it) briefly, an asynchronous one
// longer. Then the command answers as it answers a failed write, and the file
// is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/file_lock.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"
#include "support/app_test.hpp"
#include "support/lock_probe.hpp"
#include "support/scoped_timing.hpp"
#include "support/within.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kScaledWait = 300ms;

struct LockedEditCase {
  const char* command;
  json args;
  const char* locked;  // the file whose lock is held, under HOME
  bool synchronous;
  const char* answer;  // "@HOME" stands for HOME; "rejected: " and the error for a rejection
};

const LockedEditCase kLockedEdits[] = {
    {"sanitize_tidewell_browser_config", json::object(), ".tidewell/tidewell.json", true,
     R"({"command":"sanitize browser config","output":"Cannot write tidewell.json: the file is locked by another edit","exit_code":1})"},
    {"configure_managed_provider", {{"authToken", "tok"}}, ".tidewell/tidewell.json", true,
     R"({"command":"configure managed provider","output":"Failed to write @HOME/.tidewell/tidewell.json: the file is locked by another edit","exit_code":1})"},
    {"setup_claude_memory", json::object(), ".tidewell/tidewell.json", true,
     R"({"command":"setup Claude memory","output":"Failed to write config: the file is locked by another edit","exit_code":1})"},
    {"set_channel_allowlist", {{"channel", "telegram"}, {"allowFrom", "a"}}, ".tidewell/tidewell.json", false,
     R"({"command":"set_channel_allowlist","output":"Error: Cannot write tidewell.json: the file is locked by another edit","exit_code":1})"},
    {"rename_tidewell_session", {{"sessionKey", "k"}, {"label", "L"}},
     ".tidewell/agents/main/sessions/sessions.json", false,
     "rejected: Failed to write sessions.json: the file is locked by another edit"},
    {"delete_tidewell_session", {{"sessionKey", "k"}}, ".tidewell/agents/main/sessions/sessions.json", false,
     "rejected: Failed to write sessions.json: the file is locked by another edit"},
};

class LockWaits : public AppTest {
 protected:
  void write_files() {
    write_file(sandbox().home() / ".tidewell/tidewell.json",
               R"({"channels":{"telegram":{"botToken":"t","dmPolicy":"pairing"}}})");
    write_file(sandbox().home() / ".tidewell/agents/main/sessions/sessions.json", R"({"k":{"sessionId":"s2"}})");
  }
};

// Another process holds the lock and keeps it: the call answers once its
// (scaled) wait is over, as a failed write, and nothing was written.
TEST_F(LockWaits, ACommandGivesUpOnALockHeldElsewhereAndAnswersAsAFailedWrite) {
  for (const LockedEditCase& c : kLockedEdits) {
    SCOPED_TRACE(c.command);
    ScopedTiming short_wait(c.synchronous ? &Timing::sync_lock_wait : &Timing::async_lock_wait, kScaledWait);
    // The other kind of call would wait for ever rather than fail.
    ScopedTiming long_wait(c.synchronous ? &Timing::async_lock_wait : &Timing::sync_lock_wait,
                           std::chrono::milliseconds(std::chrono::hours(1)));
    fs::remove_all(sandbox().home() / ".tidewell");
    write_files();
    const fs::path locked = sandbox().home() / c.locked;
    const std::string before = read_file(locked);
    LockHolder other(locked);
    ASSERT_TRUE(other.held());

    const auto start = std::chrono::steady_clock::now();
    std::optional<CallOutcome> out =
        finish_within<CallOutcome>(kSpecialFileAnswer, [&] { return call(c.command, c.args); });
    ASSERT_TRUE(out.has_value()) << "no answer within " << kSpecialFileAnswer.count() << " s";
    EXPECT_GE(std::chrono::steady_clock::now() - start, kScaledWait);
    ASSERT_TRUE(out->answered);
    EXPECT_EQ(answer_text(*out), replace_marks(c.answer, "@HOME", sandbox().home().string()));
    EXPECT_EQ(read_file(locked), before);
  }
}

// The window's command also waits only briefly for an edit of this program
// that holds the configuration (our own lock comes before the file's).
TEST_F(LockWaits, ASynchronousCommandGivesUpOnAnEditOfOurOwn) {
  ScopedTiming short_wait(&Timing::sync_lock_wait, kScaledWait);
  write_files();
  const fs::path config = sandbox().home() / ".tidewell/tidewell.json";
  std::promise<void> taken, release;
  std::thread editing([&] {
    Result<TidewellConfigLock> lock = lock_tidewell_config(config);
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  std::optional<CallOutcome> out =
      finish_within<CallOutcome>(kSpecialFileAnswer, [&] { return call("sanitize_tidewell_browser_config"); });
  release.set_value();
  editing.join();
  ASSERT_TRUE(out.has_value()) << "no answer within " << kSpecialFileAnswer.count() << " s";
  EXPECT_EQ(out->text, R"({"command":"sanitize browser config","output":"Cannot write tidewell.json: the file )"
                       R"(is locked by another edit","exit_code":1})");
  std::vector<json> warn = log_lines_containing("sanitize_browser_config: failed to write ");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["l"], "WARN");
  EXPECT_EQ(warn[0]["m"], fmt::format("sanitize_browser_config: failed to write {}: the file is locked by "
                                      "another edit",
                                      config.string()));
}

}  // namespace
}  // namespace mossling::test
