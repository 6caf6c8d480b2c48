/*
 * Fixes the text that passes between the page and the program. Requests are JSON objects that
 * carry a token and a kind and are parsed into one type per kind. Answers go back with a leading
 * flag, and events are delivered as a JSON array. The page's own script is generated with the
 * token, version, account address and size limits filled in, so both sides work with the same
 * values.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace mossling {
namespace {

using namespace bridge;

TEST(BridgeProtocol, ParsesTheFourRequestKinds) {
  // In a request `t` is the token, `k` the kind, `c` the command and `a` its arguments. std::get
  // throws for any other alternative, so reading the fields also checks the kind.
  Result<Request> invoke = parse_request(R"({"t":"tok","k":"invoke","c":"check_git","a":{"x":1}})", "tok");
  ASSERT_TRUE(invoke) << invoke.error();
  EXPECT_EQ(std::get<Invoke>(*invoke).command, "check_git");
  EXPECT_EQ(std::get<Invoke>(*invoke).args, (json{{"x", 1}}));

  // Left-out arguments become an empty object and not null.
  Result<Request> no_args = parse_request(R"({"t":"tok","k":"invoke","c":"check_git"})", "tok");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(std::get<Invoke>(*no_args).args, json::object());

  Result<Request> listen = parse_request(R"({"t":"tok","k":"listen","e":"skill-op-done"})", "tok");
  ASSERT_TRUE(listen);
  EXPECT_EQ(std::get<Listen>(*listen).event, "skill-op-done");
  Result<Request> unlisten = parse_request(R"({"t":"tok","k":"unlisten","e":"skill-op-done"})", "tok");
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(std::get<Unlisten>(*unlisten).event, "skill-op-done");

  Result<Request> op = parse_request(R"({"t":"tok","k":"shell","o":"window.set_title","a":{"title":"T"}})", "tok");
  ASSERT_TRUE(op);
  EXPECT_EQ(std::get<ShellOp>(*op).op, "window.set_title");
}

// A long message comes in parts: its id, whether it is the last, and its text.
TEST(BridgeProtocol, ReadsThePartsOfALongMessage) {
  Result<Request> part = parse_request(R"({"t":"tok","k":"part","p":3,"l":false,"d":"{\"t\":"})", "tok");
  ASSERT_TRUE(part.ok()) << part.error();
  const Part& p = std::get<Part>(*part);
  EXPECT_EQ(p.id, 3u);
  EXPECT_FALSE(p.last);
  // The text is the start of a message cut in the middle, not valid JSON on its own. It comes out
  // unescaped but otherwise as it was sent.
  EXPECT_EQ(p.text, R"({"t":)");
  // In turn: no last flag, a negative id, no text, and a wrong token. Parts need the token just as
  // whole messages do.
  for (const char* broken : {R"({"t":"tok","k":"part","p":3,"d":"x"})", R"({"t":"tok","k":"part","p":-1,"l":true,"d":"x"})",
                             R"({"t":"tok","k":"part","p":3,"l":true})", R"({"t":"other","k":"part","p":3,"l":true,"d":"x"})"})
    EXPECT_FALSE(parse_request(broken, "tok").ok()) << broken;
  // The page cuts its messages by the same constant, written into its script.
  EXPECT_NE(page_script("t", "1", "").find(fmt::format("const PART = {};", kPartChars)), std::string::npos);
}

TEST(BridgeProtocol, RefusesMessagesWithoutTheTokenOrOfAnotherShape) {
  // The third row sends an empty token to a program whose token is empty too. They are equal and
  // the message is still refused, so an unset token does not let messages in.
  const struct {
    const char* message;
    const char* token;
  } refused[] = {
      {R"({"k":"invoke","c":"x"})", "tok"},
      {R"({"t":"other","k":"invoke","c":"x"})", "tok"},
      {R"({"t":"","k":"invoke","c":"x"})", ""},
      {R"({"t":1,"k":"invoke","c":"x"})", "tok"},
      {R"({"t":"tok","k":"invoke"})", "tok"},
      {R"({"t":"tok","k":"invoke","c":5})", "tok"},
      {R"({"t":"tok","k":"listen"})", "tok"},
      {R"({"t":"tok","k":"exec","c":"x"})", "tok"},
      {R"(["tok","invoke"])", "tok"},
      {"not json", "tok"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_request(c.message, c.token)) << c.message;
}

// A message past the bound is refused by its length, before anything parses it.
TEST(BridgeProtocol, MessagesPastTheBoundAreRefusedUnread) {
  const std::string head = R"({"t":"tok","k":"invoke","c":"save_paste_to_temp","a":{"data":")";
  const std::string tail = R"(","mimeType":"image/png"}})";
  // The filler takes what head and tail leave free, so the whole message is exactly
  // kMaxMessageBytes long and must still be accepted.
  std::string message = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'A') + tail;
  ASSERT_EQ(message.size(), kMaxMessageBytes);
  EXPECT_TRUE(parse_request(message, "tok").ok()) << "a pasted 10 MiB file as base64 fits";
  // One more "A" goes inside the data string. The message stays valid JSON, so its length is the
  // only reason left to refuse it.
  message.insert(head.size(), "A");
  EXPECT_EQ(parse_request(message, "tok").error(),
            fmt::format("bridge message of {} bytes refused: a call may carry at most {} bytes",
                        kMaxMessageBytes + 1, kMaxMessageBytes));
  // Not even a broken message of that length is looked at.
  EXPECT_EQ(parse_request(std::string(kMaxMessageBytes + 1, '{'), "tok").error(),
            fmt::format("bridge message of {} bytes refused: a call may carry at most {} bytes",
                        kMaxMessageBytes + 1, kMaxMessageBytes));
  EXPECT_NE(page_script("t", "1", "").find(fmt::format("const MAX_MESSAGE = {};", kMaxMessageBytes)),
            std::string::npos);
}

TEST(BridgeProtocol, AnswersCarryAFlagBeforeTheirText) {
  // The first character tells the outcome: 1 for a result, 0 for an error. Even an error without
  // text keeps its flag, so the answer is never empty.
  EXPECT_EQ(resolved_text(R"({"a":1})"), R"(1{"a":1})");
  EXPECT_EQ(rejected_text("Command x not found"), "0Command x not found");
  EXPECT_EQ(rejected_text(""), "0");
}

TEST(BridgeProtocol, DeliveryKeepsOrderAndQuotesNames) {
  // Names are quoted as JSON strings while payloads go in as the JSON they already are: 1 stays a
  // number and "x" keeps its own quotes. An empty payload becomes null, as a gap would break the
  // array.
  const std::string text = delivery_json({{"a", "1"}, {"b\"</script>", R"("x")"}, {"c", ""}});
  EXPECT_EQ(text, R"([["a",1],["b\"</script>","x"],["c",null]])");
}

TEST(BridgeProtocol, PageScriptCarriesTokenVersionAndAccountAddress) {
  const std::string token = new_token();
  EXPECT_EQ(token.size(), 64u);
  // A second call must give another token.
  EXPECT_NE(token, new_token());
  const std::string script = page_script(token, "0.1.2026060301", "http://127.0.0.1:4321");
  EXPECT_NE(script.find('"' + token + '"'), std::string::npos);
  EXPECT_NE(script.find("\"0.1.2026060301\""), std::string::npos);
  EXPECT_NE(script.find("const AUTH_URL = \"http://127.0.0.1:4321\";"), std::string::npos);
  // These are the placeholders of the script's template; none may be left after filling in.
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  EXPECT_EQ(script.find("@AUTH_URL@"), std::string::npos);
}

TEST(BridgeProtocol, AnAccountAddressFromTheEnvironmentStaysAString) {
  // The quote in the address is escaped, so `x";alert(1);` stays inside the string literal and
  // does not end it early.
  const std::string script = page_script("t", "1", "x\";alert(1);//</script>");
  EXPECT_NE(script.find(R"(const AUTH_URL = "x\";alert(1);//</script>";)"), std::string::npos);
}

}  // namespace
}  // namespace mossling
