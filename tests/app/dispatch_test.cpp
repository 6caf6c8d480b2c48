/*
 * Follows a command from its name to its answer: the row is looked up, its arguments are decoded
 * in declared order, the handler runs, and a Responder delivers the result. Some tests call real
 * commands by name, while others build a CommandRow by hand, so that the test decides when the
 * handler finishes and what it returns. Async handlers run off the calling thread, so the locals
 * their lambdas capture by reference must outlive the answer.
 */
#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/command_table.hpp"
#include <fmt/format.h>

#include "support/app_test.hpp"

namespace mossling {
namespace {

using test::AppTest;
using test::CallOutcome;
using test::PendingCall;

class Dispatch : public AppTest {};

// Lookup neither trims nor folds case, and the error quotes the name unchanged: "is_debug_mode "
// gives "Command is_debug_mode  not found", with two spaces.
TEST_F(Dispatch, UnknownNamesAreNotFoundWithTheNameAsCalled) {
  for (const char* name : {"Is_debug_mode", "is_debug_mode ", " is_debug_mode", "", "no such command"}) {
    CallOutcome out = call(name);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error(), fmt::format("Command {} not found", name));
  }
}

TEST_F(Dispatch, UnknownNameLeavesTheCallUnanswered) {
  int answers = 0;
  CommandCall c{"nope", CommandArgs::from_json(json::object()),
                Responder([&](Answer) { ++answers; }), "main", app};
  // For an unknown name, dispatch_command returns false and leaves the responder untouched, so the
  // duty to answer stays with its caller.
  EXPECT_FALSE(dispatch_command(c));
  EXPECT_EQ(answers, 0);
  EXPECT_FALSE(c.responder.answered());
}

TEST_F(Dispatch, EveryRowIsFoundUnderItsOwnNameOnly) {
  std::set<std::string_view> names;
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice in the table: " << row.name;
    // Compares addresses, which is why the loop takes each row by reference: a copy would never
    // equal the table's own element.
    EXPECT_EQ(find_command(row.name), &row) << row.name;
  }
  // ASSERT rather than EXPECT, because the next line dereferences the result and must not be
  // reached with null.
  ASSERT_NE(find_command("write_log"), nullptr);
  EXPECT_EQ(find_command("write_log")->mode, CommandMode::Sync);
  EXPECT_EQ(find_command("is_debug_mode")->mode, CommandMode::Sync);
}

TEST_F(Dispatch, SyncCommandIsAnsweredBeforeDispatchReturns) {
  std::vector<Answer> answers;
  CommandCall c{"is_debug_mode", CommandArgs::from_json(json::object()),
                Responder([&](Answer a) { answers.push_back(std::move(a)); }), "main", app};
  EXPECT_TRUE(dispatch_command(c));
  // The vector is read without waiting, which works only because a Sync row has answered by the
  // time dispatch_command returns.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "false");
}

TEST_F(Dispatch, FirstFailingArgumentInTableOrderRejects) {
  // write_log decodes level, service, location, message in that order.
  EXPECT_EQ(call("write_log", json::array()).error(),
            "invalid args `level` for command `write_log`: command write_log missing required "
            "key level");
  // Decoding stops at the first failure: level is good, service has the wrong type, and the
  // missing location and message go unmentioned.
  EXPECT_EQ(call("write_log", {{"level", "INFO"}, {"service", 5}}).error(),
            "invalid args `service` for command `write_log`: expected a string, found the "
            "integer 5");
  EXPECT_TRUE(test::read_log_text_lines().empty()) << "a rejected call must not run its body";
}

TEST_F(Dispatch, BytesPayloadIsRejected) {
  // A bytes payload has no keys to look up, so the error names the first declared argument, level.
  CallOutcome out = test::call(app, "write_log", CommandArgs::from_bytes());
  EXPECT_EQ(out.error(),
            "invalid args `level` for command `write_log`: command write_log expected a value for "
            "key level but the IPC call used a bytes payload");
}

// Rows of our own drive the asynchronous path and the answer rules.

TEST_F(Dispatch, AsyncCommandReturnsBeforeItsBodyRunsAndAnswersLater) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> body_started{false};
  CommandRow row{"slow_echo", CommandMode::Async, {arg::text("word")},
                 [&](CommandContext& ctx) -> Result<json> {
                   body_started = true;
                   // Holds the body until the test releases it. Were the body run on the calling
                   // thread, the PendingCall below could never be built, since set_value comes
                   // after it.
                   released.wait();
                   return json(ctx.text("word"));
                 }};
  PendingCall pending(app, row, CommandArgs::from_json({{"word", "hi"}}));
  // Free of races: the body may have started already, but it cannot get past its wait before the
  // release.
  EXPECT_FALSE(pending.answered());
  release.set_value();
  CallOutcome out = pending.wait();
  EXPECT_TRUE(body_started);
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value, "hi");
}

TEST_F(Dispatch, TwoConcurrentAsyncCallsBothAnswerExactlyOnce) {
  // Each body waits until both have started: proof that they overlap.
  std::atomic<int> started{0};
  CommandRow row{"meet", CommandMode::Async, {arg::u32("n")},
                 [&](CommandContext& ctx) -> Result<json> {
                   ++started;
                   // The deadline turns a serial run into a failure instead of a hang: a body
                   // running alone would see started stay at 1, then return the error after ten
                   // seconds.
                   auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                   while (started.load() < 2) {
                     if (std::chrono::steady_clock::now() > give_up) return Err("ran one at a time");
                     std::this_thread::yield();
                   }
                   return json(ctx.u32("n"));
                 }};
  PendingCall first(app, row, CommandArgs::from_json({{"n", 1}}));
  PendingCall second(app, row, CommandArgs::from_json({{"n", 2}}));
  EXPECT_EQ(first.wait().value, 1);
  EXPECT_EQ(second.wait().value, 2);
  EXPECT_EQ(first.answer_count(), 1);
  EXPECT_EQ(second.answer_count(), 1);
}

TEST_F(Dispatch, AsyncRejectionComesFromTheTaskNotTheCaller) {
  // The handler succeeds whatever happens, so a rejection can only come from decoding the missing
  // key.
  CommandRow row{"needs_key", CommandMode::Async, {arg::text("key")},
                 [](CommandContext&) -> Result<json> { return json(true); }};
  // Shared with the responder's lambda, so the promise stays alive until the task has finished
  // with it, even if this test has already received the value.
  auto answered_on = std::make_shared<std::promise<std::pair<std::thread::id, Answer>>>();
  CommandCall c{"needs_key", CommandArgs::from_json(json::object()),
                Responder([answered_on](Answer a) {
                  // The thread id is taken inside the callback, so it names the thread that
                  // delivered the answer.
                  answered_on->set_value({std::this_thread::get_id(), std::move(a)});
                }),
                "main", app};
  dispatch_row(row, c);
  auto [thread, answer] = answered_on->get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(answer.text,
            "invalid args `key` for command `needs_key`: command needs_key missing required key key");
}

// The text field serves both outcomes: the serialised JSON when ok is true, the bare error message
// when it is false.
struct AnswerCase {
  const char* label;
  CommandMode mode;
  CommandHandler handler;
  bool ok;
  std::string text;
};

TEST_F(Dispatch, HandlerResultsBecomeAnswers) {
  // The expected message is taken from the serialiser itself, so the table below does not depend
  // on its wording. The byte 0xff cannot occur in UTF-8.
  const std::string invalid_utf8_error = to_compact_json(json("\xff")).error();
  const AnswerCase cases[] = {
      {"error text", CommandMode::Sync,
       [](CommandContext&) -> Result<json> { return Err("Failed to read x: gone"); }, false,
       "Failed to read x: gone"},
      {"void is null", CommandMode::Async, [](CommandContext&) -> Result<void> { return {}; },
       true, "null"},
      {"ordered keys kept", CommandMode::Sync,
       [](CommandContext&) -> Result<ordered_json> {
         ordered_json o;
         // Inserted against alphabetical order on purpose: a json object with sorted keys would
         // come out as {"a":2,"z":1}.
         o["z"] = 1;
         o["a"] = 2;
         return o;
       },
       true, R"({"z":1,"a":2})"},
      {"serialisation failure", CommandMode::Async,
       [](CommandContext&) -> Result<json> { return json("\xff"); }, false, invalid_utf8_error},
      {"exception", CommandMode::Sync,
       [](CommandContext&) -> Result<json> { throw std::runtime_error("boom"); }, false, "boom"},
      {"undeclared argument", CommandMode::Async,
       [](CommandContext& ctx) -> Result<json> { return json(ctx.text("nope")); }, false,
       "command case declares no argument nope of the kind asked for"},
  };
  for (const AnswerCase& c : cases) {
    // Each row is named "case" and declares no arguments, hence "command case declares no argument
    // nope" in the last entry.
    CommandRow row{"case", c.mode, {}, c.handler};
    CallOutcome out = PendingCall(app, row, CommandArgs::from_json(json::object())).wait();
    EXPECT_EQ(out.ok, c.ok) << c.label;
    EXPECT_EQ(out.text, c.text) << c.label;
  }
}

TEST(Responder, AnswersOnceAndNotAfterBeingMoved) {
  std::vector<Answer> answers;
  Responder r([&](Answer a) { answers.push_back(std::move(a)); });
  Responder moved = std::move(r);
  // Moving must leave the source without its callback; otherwise this rejection would be recorded
  // first and the text below would not be "1".
  r.reject("from the moved-from one");
  moved.resolve(json(1));
  moved.reject("second answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "1");
}

}  // namespace
}  // namespace mossling
