#pragma once
// The fixture most backend tests start from:
//
//   class ChannelTest : public mossling::test::AppTest {};
//   TEST_F(ChannelTest, RejectsUnknownChannel) {
//     CallOutcome out = call("logout_channel", {{"channel", "irc"}});
//     EXPECT_EQ(out.error, "...");
//   }
//
// Each test gets a Sandbox (temporary HOME and TMPDIR, fake-program folder
// first on PATH), a RecordingAppHandle with fresh managed state (the event
// recorder), call() through the real dispatcher, and the day's log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/recording_app_handle.hpp"
#include "core/json.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {

// How a call ended.
struct CallOutcome {
  bool answered = false;  // false: no answer within the time limit
  bool ok = false;        // resolved (true) or rejected (false)
  json value;             // the answer, parsed, when ok
  std::string text;       // the answer's JSON text when ok, else the rejection text
  const std::string& error() const { return text; }
};

// The answer's JSON text, or "rejected: " and the rejection text.
std::string answer_text(const CallOutcome& out);

inline constexpr std::chrono::milliseconds kCallTimeout{10000};

// Sends one call through handle_command_call (so unknown names get the shell's
// "Command {} not found") and waits for its answer, running the main-thread
// jobs of `app` meanwhile.
CallOutcome call(const std::shared_ptr<RecordingAppHandle>& app, std::string_view name,
                 CommandArgs args, std::chrono::milliseconds timeout = kCallTimeout);

// Starts one call and returns at once; the outcome arrives later.
class PendingCall {
 public:
  PendingCall(const std::shared_ptr<RecordingAppHandle>& app, std::string_view name,
              CommandArgs args);
  PendingCall(const std::shared_ptr<RecordingAppHandle>& app, const CommandRow& row,
              CommandArgs args);
  bool answered() const;
  int answer_count() const;
  CallOutcome wait(std::chrono::milliseconds timeout = kCallTimeout);

 private:
  struct Box;
  static CommandCall make_call(const std::shared_ptr<RecordingAppHandle>& app,
                               std::string_view name, CommandArgs args,
                               const std::shared_ptr<Box>& box);
  std::shared_ptr<RecordingAppHandle> app_;
  std::shared_ptr<Box> box_;
};

// The day's log file, line by line.
std::vector<std::string> read_log_text_lines();
// The same, parsed; a line that is not JSON fails the test.
std::vector<json> read_log_lines();
// Parsed lines whose "m" contains `needle`.
std::vector<json> log_lines_containing(std::string_view needle);
// The "m" texts of the day's log lines, in order.
std::vector<std::string> log_messages();

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text();  // what was written so far

 private:
  int saved_fd_ = -1;
  std::filesystem::path file_;
};

// For code with once-per-process state (the log's retention pass, the
// keyring setting, the runtimes slot): runs `body` in a fresh process of this
// test binary. The body returns its problems as texts; none means success.
void expect_in_fresh_process(const std::function<std::vector<std::string>()>& body);

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Sandbox& sandbox() { return *sandbox_; }
  CallOutcome call(std::string_view name, json args = json::object()) {
    return test::call(app, name, CommandArgs::from_json(std::move(args)));
  }

  std::shared_ptr<RecordingAppHandle> app;

 private:
  std::optional<Sandbox> sandbox_;
};

}  // namespace mossling::test
