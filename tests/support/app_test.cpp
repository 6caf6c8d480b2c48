/*
 * Lets tests call app commands, read the log and capture stderr. A PendingCall sends a command
 * with a responder that stores answers in a shared box, and wait() pumps the main loop until one
 * is there or time runs out; call() does both steps at once. The log helpers build on each other,
 * from raw lines to parsed ones to their messages. AppTest supplies the sandbox and the app handle
 * that the calls need.
 */
#include "support/app_test.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "commands/command_table.hpp"
#include "core/log.hpp"

namespace mossling::test {

// Shared by the PendingCall and its responder, so an answer that comes after the PendingCall is
// gone still has a place to go. All answers are kept, which lets answer_count() show a second one.
struct PendingCall::Box {
  mutable std::mutex mutex;
  std::vector<Answer> answers;
};

CommandCall PendingCall::make_call(const std::shared_ptr<RecordingAppHandle>& app,
                                   std::string_view name, CommandArgs args,
                                   const std::shared_ptr<Box>& box) {
  // Held weakly, so a responder that a command keeps does not itself keep the app alive. With the
  // app gone the answer is still stored, but nobody is woken.
  std::weak_ptr<RecordingAppHandle> weak_app = app;
  Responder responder([box, weak_app](Answer a) {
    {
      std::lock_guard lock(box->mutex);
      box->answers.push_back(std::move(a));
    }
    // Runs after the lock is released, because the woken waiter takes the same mutex in
    // answered().
    if (auto strong = weak_app.lock()) strong->notify();
  });
  return CommandCall{std::string(name), std::move(args), std::move(responder), "main", app};
}

PendingCall::PendingCall(const std::shared_ptr<RecordingAppHandle>& app, std::string_view name,
                         CommandArgs args)
    : app_(app), box_(std::make_shared<Box>()) {
  handle_command_call(make_call(app, name, std::move(args), box_));
}

// Dispatches the given row directly instead of passing the name to handle_command_call().
PendingCall::PendingCall(const std::shared_ptr<RecordingAppHandle>& app, const CommandRow& row,
                         CommandArgs args)
    : app_(app), box_(std::make_shared<Box>()) {
  CommandCall c = make_call(app, row.name, std::move(args), box_);
  dispatch_row(row, c);
}

bool PendingCall::answered() const { return answer_count() > 0; }

int PendingCall::answer_count() const {
  std::lock_guard lock(box_->mutex);
  return static_cast<int>(box_->answers.size());
}

// The lock is taken only after pumping, since answered() locks the same mutex. The first answer
// counts. Only a successful text is parsed as JSON, and one that is not JSON throws.
CallOutcome PendingCall::wait(std::chrono::milliseconds timeout) {
  CallOutcome out;
  if (!app_->pump_main_until([this] { return answered(); }, timeout)) return out;
  std::lock_guard lock(box_->mutex);
  const Answer& a = box_->answers.front();
  out.answered = true;
  out.ok = a.ok;
  out.text = a.text;
  if (a.ok) out.value = json::parse(a.text);
  return out;
}

std::string answer_text(const CallOutcome& out) { return out.ok ? out.text : "rejected: " + out.text; }

CallOutcome call(const std::shared_ptr<RecordingAppHandle>& app, std::string_view name,
                 CommandArgs args, std::chrono::milliseconds timeout) {
  PendingCall pending(app, name, std::move(args));
  CallOutcome out = pending.wait(timeout);
  EXPECT_TRUE(out.answered) << "no answer to " << name << " within " << timeout.count() << " ms";
  return out;
}

std::vector<std::string> read_log_text_lines() {
  std::istringstream in(read_file(current_log_file()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<json> read_log_lines() {
  std::vector<json> parsed;
  for (const std::string& line : read_log_text_lines()) {
    json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Reports the bad line but keeps its discarded value, so the result still has one entry per
    // log line.
    EXPECT_FALSE(value.is_discarded()) << "log line is not JSON: " << line;
    parsed.push_back(std::move(value));
  }
  return parsed;
}

std::vector<json> log_lines_containing(std::string_view needle) {
  std::vector<json> found;
  for (json& line : read_log_lines()) {
    // Discarded values and lines without a text "m" are skipped, so the search never throws on
    // them.
    if (line.contains("m") && line["m"].is_string() &&
        line["m"].get<std::string>().find(needle) != std::string::npos)
      found.push_back(std::move(line));
  }
  return found;
}

std::vector<std::string> log_messages() {
  std::vector<std::string> out;
  for (const json& line : read_log_lines())
    if (line.contains("m") && line["m"].is_string()) out.push_back(line["m"]);
  return out;
}

StderrCapture::StderrCapture() {
  // A writable array, because mkstemp puts the real file name in place of the X characters.
  char pattern[] = "/tmp/mossling-stderr-XXXXXX";
  int fd = ::mkstemp(pattern);
  file_ = pattern;
  // Sends text buffered so far to the old stderr, so it does not end up in the capture.
  // Redirecting descriptor 2 also catches output that bypasses stdio.
  std::fflush(stderr);
  saved_fd_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  // Must come before the descriptor is restored, or buffered text would reach the real stderr.
  std::fflush(stderr);
  ::dup2(saved_fd_, 2);
  ::close(saved_fd_);
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  return read_file(file_);
}

void expect_in_fresh_process(const std::function<std::vector<std::string>()>& body) {
  // The "threadsafe" style starts this binary anew for the child, so nothing
  // done earlier in this process (in this test or another) carries over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // body runs in the child, so its changes to memory and its failed EXPECTs do not reach this
  // process; it must return problems as strings. They turn into stderr lines and exit code 1.
  // _Exit does not promise to flush stdio, hence the explicit flush.
  EXPECT_EXIT(
      {
        std::vector<std::string> problems = body();
        for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
        std::fflush(stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The sandbox is made first and removed last, so the fixture's app handle exists only inside it.
void AppTest::SetUp() {
  sandbox_.emplace();
  app = std::make_shared<RecordingAppHandle>();
}

void AppTest::TearDown() {
  app.reset();
  sandbox_.reset();
}

}  // namespace mossling::test
