// Chat over the stand-in's WebSocket: the order of a run's frames, history,
// abort, scenarios and sequence numbers.
#include <chrono>
#include <optional>
#include <thread>

#include "ws_gateway_test.hpp"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Drives chat runs over a live WebSocket and checks the event frames, the stored history and the
// frame log against one another. A test starts the gateway with environment knobs, connects, sends
// a message under an idempotency key and reads frames until the run ends. By default that key
// comes back as the run id, which is how a test picks out its own events. Options set through
// control() hold for the later steps of a test, so they go before the send they are meant for. The
// helpers flatten the different content and history shapes, so assertions can compare plain text.
class WsChat : public WsGatewayTest {
 protected:
  // Returns the whole answer frame, error or not, so callers read either payload or error from it.
  // The run's events are picked up afterwards.
  json send_chat(WsClient& client, const std::string& key, const std::string& message, const std::string& idem) {
    return client.request("chat.send", {{"sessionKey", key}, {"message", message}, {"deliver", false},
                                        {"idempotencyKey", idem}});
  }
  // The text of every "text" part of an event's or entry's content.
  static std::string text_of(const json& content) {
    // Content may be a bare string, which is then the text itself, or an array of typed parts.
    if (content.is_string()) return content;
    std::string out;
    for (const auto& p : content) {
      // Parts are joined without a separator and other types are skipped, so a thinking-only delta
      // gives an empty string. The tests use that to tell it from a text delta.
      if (p.value("type", "") == "text") out += p.value("text", "");
    }
    return out;
  }
  // A history row is either the message itself or an object holding it under "message"; both come
  // out as the bare message. The result is a copy, so it stays valid when the history it came from
  // was a temporary.
  static json entry(const json& e) { return e.contains("message") ? e["message"] : e; }
};

TEST_F(WsChat, SendStreamsCumulativeDeltasAndWritesHistoryBeforeFinal) {
  // Paced, so the history read after each delta comes before the next step of the run.
  start({{"TIDEWELL_FAKE_DELTA_DELAY_MS", "150"}, {"TIDEWELL_FAKE_DELTA_CHARS", "6"}});
  auto client = connected();
  const std::string key = "agent:main:mossling-abc";
  // Sent raw rather than through send_chat, so the test itself reads the very next frame and can
  // see that it is the answer.
  client->send({{"type", "req"}, {"id", "s1"}, {"method", "chat.send"},
                {"params", {{"sessionKey", key}, {"message", "hello there"}, {"deliver", false}, {"idempotencyKey", "k1"}}}});
  // The answer comes before the first event of the run.
  auto res = client->next();
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)["type"], "res");
  EXPECT_EQ((*res)["payload"], json({{"runId", "k1"}, {"status", "started"}}));

  std::vector<json> events;
  std::string last_text;
  bool assistant_before_final = false, final_entry_present = false;
  // Ends at the final event or when next() gives nothing, so a stalled run falls through to the
  // checks below instead of looping on.
  for (auto frame = client->next(); frame; frame = client->next()) {
    events.push_back(*frame);
    const json& p = (*frame)["payload"];
    EXPECT_EQ(p["sessionKey"], key);
    // Read again for each frame. The back() calls below need a non-empty list, so the user's line
    // must be stored before the first event goes out.
    auto hist = history(key)["messages"];
    if (p["state"] == "delta") {
      // The flag latches: a single delta that finds an assistant entry already newest in the
      // history fails the test, whatever later deltas see.
      assistant_before_final |= entry(hist.back())["role"] == "assistant";
      std::string text = text_of(p["message"]["content"]);
      if (!text.empty()) {
        // With position 0, rfind can match only at the very start, so a result of 0 means the new
        // text begins with the old one. With steps of six, "You sa" followed by "You said: he"
        // passes; a changed beginning gives npos.
        EXPECT_EQ(text.rfind(last_text, 0), 0u) << "not cumulative: " << text;
        last_text = text;
      }
    }
    if (p["state"] == "final") {
      // Taken at the moment the final is read, so the reply has to be in the history by the time a
      // client learns that the run is over.
      final_entry_present = text_of(entry(hist.back())["content"]) == "You said: hello there";
      EXPECT_EQ(text_of(p["message"]["content"]), "You said: hello there");
      break;
    }
  }
  EXPECT_FALSE(assistant_before_final);
  EXPECT_TRUE(final_entry_present);
  // The final does not update last_text, so this shows that the last delta already carried the
  // complete reply.
  EXPECT_EQ(last_text, "You said: hello there");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["payload"]["message"]["content"][0]["type"], "thinking");
  // The first chat event must be number 1, so the challenge and the answers that came before it
  // have used up no number.
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["seq"], i + 1);
  // The frame log names each event sent, in the same order.
  std::vector<std::string> logged;
  json log = frame_log(), first_conn;
  for (const auto& e : log) {
    // A run's events also go to other connected clients, which log them under their own
    // connection. Keeping to the first connection leaves the frames this test read itself.
    if (e["kind"] == "connect" && first_conn.is_null()) first_conn = e["conn"];
    if (e["kind"] == "event" && e["conn"] == first_conn && e["runId"] == "k1") logged.push_back(e["state"]);
  }
  ASSERT_EQ(logged.size(), events.size());
  EXPECT_EQ(logged.front(), "delta");
  EXPECT_EQ(logged.back(), "final");

  // The same idempotency key starts nothing new.
  json again = send_chat(*client, key, "hello there", "k1");
  EXPECT_EQ(again["payload"]["runId"], "k1");
  // The repeated key gets the old run id back with "done" in place of "started". A second run
  // would have left four history entries, not the two checked below.
  EXPECT_EQ(again["payload"]["status"], "done");
  auto msgs = history(key)["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(entry(msgs[0])["content"][0]["text"], "hello there");
}

TEST_F(WsChat, LongReplyHasAtMostEightDeltasAndServerRunIds) {
  start({{"TIDEWELL_FAKE_WS_RUN_ID_MODE", "server"}});
  auto client = connected();
  std::string message(300, 'x');
  json res = send_chat(*client, "main", message, "k-long");
  // In this mode the run id differs from the idempotency key, so it has to be taken from the
  // answer before any events can be matched.
  std::string run = res["payload"]["runId"];
  EXPECT_EQ(run.rfind("run-", 0), 0u);
  auto events = run_events(*client, run);
  ASSERT_FALSE(events.empty());
  int text_deltas = 0;
  for (const auto& e : events) {
    // Only deltas with text are counted; the thinking delta has none and stays outside the cap.
    if (e["payload"]["state"] == "delta" && !text_of(e["payload"]["message"]["content"]).empty()) ++text_deltas;
    // Events repeat the session key as the client sent it: the short form is not expanded here,
    // though the history is found under the long one.
    EXPECT_EQ(e["payload"]["sessionKey"], "main");
  }
  EXPECT_GE(text_deltas, 2);
  EXPECT_LE(text_deltas, 8);
  EXPECT_EQ(text_of(events.back()["payload"]["message"]["content"]), "You said: " + message);
  // "main" is the main session.
  EXPECT_EQ(history("agent:main:main")["messages"].size(), 2u);

  // The cap is a knob: a long reply can stream in many small steps.
  control("options", {{"maxDeltaEvents", 20}});
  // Needs a new idempotency key, since a used one starts no run. The reply is 310 characters, 10
  // of prefix and 300 of message, so 20 deltas carry 15.5 each on average.
  run = send_chat(*client, "main", message, "k-long-2")["payload"]["runId"];
  text_deltas = 0;
  for (const auto& e : run_events(*client, run)) {
    if (e["payload"]["state"] == "delta" && !text_of(e["payload"]["message"]["content"]).empty()) ++text_deltas;
  }
  EXPECT_EQ(text_deltas, 20);
}

// Each delta's text is written out piece by piece as the reply grows: every
// kind of character a JSON string escapes reads back exactly, in every delta.
TEST_F(WsChat, CumulativeDeltasReadBackEveryCharacter) {
  // In UTF-8 the accented letter takes two bytes and the emoji four, so steps counted in bytes
  // could cut one in half and leave text that is not valid JSON.
  const std::string reply = "a \"quote\", a back\\slash, a\nline, a\ttab, \x01, \x7f, é, 😀, </script> and \u2028.";
  // The reply has 68 characters, so steps of three need 23 deltas. The cap is raised to 100
  // because the default of eight would force larger steps.
  start({{"TIDEWELL_FAKE_REPLY", reply}, {"TIDEWELL_FAKE_DELTA_CHARS", "3"}, {"TIDEWELL_FAKE_WS_MAX_DELTAS", "100"}});
  auto client = connected();
  std::string run = send_chat(*client, "main", "hello", "k-escapes")["payload"]["runId"];
  std::vector<std::string> texts;
  for (const auto& e : run_events(*client, run)) {
    const std::string text = text_of(e["payload"]["message"]["content"]);
    if (!text.empty()) texts.push_back(text);
  }
  ASSERT_GE(texts.size(), 10u);
  // The roles are turned round here: the full reply is searched for each text at position 0, so
  // each text must be an exact beginning of it, with no escape left over.
  for (const std::string& text : texts) EXPECT_EQ(reply.rfind(text, 0), 0u) << "not a start of the reply: " << text;
  EXPECT_EQ(texts.back(), reply);
}

TEST_F(WsChat, DeltasAtAFixedRateKeepTheirSchedule) {
  start({{"TIDEWELL_FAKE_DELTA_CHARS", "2"}});
  // The reply is 90 characters, which at two a step would take 45 deltas, so the cap of 40 decides
  // the count. At 200 a second they are 5 ms apart.
  control("options", {{"maxDeltaEvents", 40}, {"deltasPerSecond", 200}});
  auto client = connected();
  // Measured from the send: a reader that falls behind only makes it longer.
  const auto sent = std::chrono::steady_clock::now();
  std::string run = send_chat(*client, "main", std::string(80, 'y'), "k-rate")["payload"]["runId"];
  int text_deltas = 0;
  for (auto frame = client->next(); frame; frame = client->next()) {
    const json& p = (*frame)["payload"];
    // Events of other runs and frames without a run id are passed over; value() supplies the empty
    // default for the latter.
    if (p.value("runId", "") != run) continue;
    if (p["state"] == "delta" && !text_of(p["message"]["content"]).empty()) ++text_deltas;
    if (p["state"] == "final") break;
  }
  EXPECT_EQ(text_deltas, 40);
  // Forty at 200 a second: the final is due 200 ms after the schedule began.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 180ms);
}

// A flood: each delta its own piece, numbered like any event, the reply's
// pieces taken round and round; the final holds the whole text.
TEST_F(WsChat, AFloodSendsEachPieceAlone) {
  // Ten deltas of one character from a reply of three: the pieces go a, b, c three times over and
  // then a once more.
  start({{"TIDEWELL_FAKE_REPLY", "abc"}, {"TIDEWELL_FAKE_DELTA_CHARS", "1"}, {"TIDEWELL_FAKE_FLOOD_DELTAS", "10"}});
  auto client = connected();
  std::string run = send_chat(*client, "main", "go", "k-flood")["payload"]["runId"];
  std::string pieces;
  // Empty until the first event of the run, which has nothing to be compared with and only sets
  // the base.
  std::optional<std::int64_t> last_seq;
  bool consecutive = true;
  json final_content;
  for (auto frame = client->next(); frame; frame = client->next()) {
    const json& p = (*frame)["payload"];
    if (p.value("runId", "") != run) continue;
    const std::int64_t seq = (*frame)["seq"];
    // One gap or repeat turns the flag off for good, and the thinking delta and the final are
    // checked along with the pieces.
    consecutive = consecutive && (!last_seq || seq == *last_seq + 1);
    last_seq = seq;
    // The bar marks where each delta ends. The thinking delta adds only a bar, hence the one that
    // opens the expected string, and two pieces merged into one delta would show up as "ab|".
    if (p["state"] == "delta") pieces += text_of(p["message"]["content"]) + "|";
    if (p["state"] == "final") {
      final_content = p["message"]["content"];
      break;
    }
  }
  EXPECT_EQ(pieces, "|a|b|c|a|b|c|a|b|c|a|") << "the thinking delta, then one piece each";
  EXPECT_TRUE(consecutive);
  EXPECT_EQ(text_of(final_content), "abcabcabca");
}

TEST_F(WsChat, SendParamErrorsAndInjectedFailure) {
  start();
  auto client = connected();
  // A session key of only blanks counts as missing, just like an empty message in the next check.
  EXPECT_EQ(send_chat(*client, " ", "hi", "a")["error"]["message"], "invalid chat.send params: sessionKey required");
  EXPECT_EQ(send_chat(*client, "main", "", "a")["error"]["message"], "invalid chat.send params: message required");
  control("options", {{"failChatSend", "gateway busy"}});
  EXPECT_EQ(send_chat(*client, "main", "hi", "a")["error"]["message"], "gateway busy");
  // None of the three refused sends may leave a user line behind, so the history has to be empty,
  // not just short of a reply.
  EXPECT_EQ(history("main")["messages"].size(), 0u);
}

TEST_F(WsChat, HistoryNewestEntriesShapesAndOmittedImages) {
  start();
  json entries = json::array();
  for (int i = 0; i < 6; ++i) {
    // Even numbers are user lines and odd ones assistant lines, one millisecond apart, so m0 is
    // the oldest and m5 the newest of the six.
    entries.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "m" + std::to_string(i)}, {"timestamp", 1700000000000 + i}});
  }
  entries.push_back({{"role", "system"}, {"content", "sys"}});
  // Posted in the wrapped shape on purpose, among bare entries: both forms are accepted and count
  // the same.
  entries.push_back({{"message", {{"role", "assistant"}, {"stopReason", "aborted"}, {"content", json::array()}}}});
  entries.push_back({{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "pic"}},
                                                         {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}}}});
  // The colons of the session key are percent-encoded because the key is part of the request path.
  // Nine is the six numbered entries plus the three after them.
  ASSERT_EQ(control("history/agent%3Amain%3Amossling-h", {{"entries", entries}})["count"], 9);

  // The limit keeps the newest entries but leaves them oldest first: of nine, the last four are
  // m5, the system line, the aborted reply and the picture.
  json h = history("agent:main:mossling-h", 4);
  EXPECT_EQ(h["sessionKey"], "agent:main:mossling-h");
  ASSERT_EQ(h["messages"].size(), 4u);
  EXPECT_EQ(h["messages"][0]["content"], "m5");
  EXPECT_EQ(h["messages"][1]["role"], "system");
  // This entry was posted wrapped, yet its field is read directly: the default shape hands back
  // bare messages however they came in.
  EXPECT_EQ(h["messages"][2]["stopReason"], "aborted");
  // The whole part is compared, so neither the image data nor its type may remain beside the
  // omitted mark.
  EXPECT_EQ(h["messages"][3]["content"][1], json({{"type", "image"}, {"omitted", true}}));

  // In the mixed shape bare and wrapped rows appear in one answer; of the two asked for here, the
  // first is bare and the second wrapped.
  control("options", {{"historyShape", "mixed"}, {"omitImagesInHistory", false}, {"historyTimestamps", "iso"}});
  h = history("agent:main:mossling-h", 2);
  EXPECT_FALSE(h["messages"][0].contains("message"));
  EXPECT_EQ(h["messages"][1]["message"]["content"][1]["data"], "AAAA");
  control("options", {{"historyShape", "wrapped"}});
  // A limit of nine brings back all entries, so index 0 is m0. The ISO form set by the earlier
  // options call still applies, as the later one changes only the shape.
  h = history("agent:main:mossling-h", 9);
  EXPECT_EQ(h["messages"][0]["message"]["timestamp"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(history("agent:main:nobody")["messages"], json::array());
}

TEST_F(WsChat, AbortMatchesByRunIdAndRecordsThePartialReply) {
  // A step of 300 ms leaves time for the abort to arrive before the next delta, so the text seen
  // so far is also the text the gateway has reached.
  start({{"TIDEWELL_FAKE_DELTA_DELAY_MS", "300"}});
  auto client = connected();
  const std::string key = "agent:main:mossling-run";
  send_chat(*client, key, "please stop me", "k-abort");
  std::string streamed;
  // Skips the thinking delta and stops at the first one with text. The assertion inside ends the
  // test if the events dry up.
  while (streamed.empty()) {
    auto e = client->next_event("chat");
    ASSERT_TRUE(e);
    streamed = text_of((*e)["payload"]["message"]["content"]);
  }
  // The active chat's key, not the run's: the run id decides.
  json res = client->request("chat.abort", {{"sessionKey", "agent:main:main"}, {"runId", "k-abort"}});
  EXPECT_EQ(res["payload"], json({{"ok", true}, {"aborted", true}}));
  auto events = run_events(*client, "k-abort");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["state"], "aborted");
  auto last = entry(history(key)["messages"].back());
  EXPECT_EQ(last["stopReason"], "aborted");
  // The stored partial reply must match what the client was shown, no more and no less.
  EXPECT_EQ(text_of(last["content"]), streamed);
  EXPECT_NE(frame_log().dump().find("abort-session-mismatch"), std::string::npos);
  // Nothing follows the aborted event, and a second abort finds nothing to stop.
  EXPECT_FALSE(client->next_event("chat", 700ms));
  EXPECT_EQ(client->request("chat.abort", {{"sessionKey", key}, {"runId", "k-abort"}})["payload"]["aborted"], false);
  // A run id that never existed is treated like a finished one: the answer says that nothing was
  // aborted and is not an error.
  EXPECT_EQ(client->request("chat.abort", {{"sessionKey", key}, {"runId", "nope"}})["payload"]["aborted"], false);
}

TEST_F(WsChat, ToolScenarioKeepsTheRunIdAfterTheIntermediateFinal) {
  start({{"TIDEWELL_FAKE_WS_TOOL_MS", "50"}});
  auto client = connected();
  send_chat(*client, "main", "/scenario tool read my notes", "k-tool");
  auto events = run_events(*client, "k-tool");
  std::vector<std::string> shape;
  for (const auto& e : events) {
    const json& p = e["payload"];
    const json& content = p["message"]["content"];
    // Names an event by its state and the type of its first part, for example "delta:toolCall".
    // The empty check comes first, since the intermediate final has no part to look at.
    std::string kind = content.empty() ? "empty" : content[0].value("type", "");
    shape.push_back(p["state"].get<std::string>() + ":" + kind);
  }
  ASSERT_GE(shape.size(), 5u);
  EXPECT_EQ(shape[0], "delta:thinking");
  EXPECT_EQ(shape[1], "delta:toolCall");
  EXPECT_EQ(shape[2], "final:empty");
  EXPECT_EQ(shape.back(), "final:text");
  for (const auto& e : events) EXPECT_EQ(e["payload"]["runId"], "k-tool");

  // Abort after the intermediate final, with the id the client kept.
  control("options", {{"deltaDelayMs", 400}});
  // With 400 ms between steps the run is still going when the abort is sent after its first final.
  send_chat(*client, "main", "/scenario tool again", "k-tool-2");
  bool intermediate = false;
  while (!intermediate) {
    auto e = client->next_event("chat");
    ASSERT_TRUE(e);
    intermediate = (*e)["payload"]["state"] == "final";
  }
  EXPECT_EQ(client->request("chat.abort", {{"sessionKey", "main"}, {"runId", "k-tool-2"}})["payload"]["aborted"], true);
  // Collects what is left of the run after the frames read above; it has to end as aborted, not
  // with a second final.
  auto after = run_events(*client, "k-tool-2");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()["payload"]["state"], "aborted");
}

TEST_F(WsChat, ScenariosErrorSilentImageMirrorDoubledBare) {
  start({{"TIDEWELL_FAKE_WS_SILENT_MS", "200"}});
  auto client = connected();
  struct Case {
    const char* scenario;
    const char* final_state;
  } cases[] = {{"error", "error"}, {"image", "final"}, {"doubled", "final"}, {"bare", "final"}, {"mirror", "final"}};
  for (const auto& c : cases) {
    std::string id = std::string("k-") + c.scenario;
    // The scenario name goes into the run id, the session key and the message, so each case has a
    // history and events of its own.
    send_chat(*client, "agent:main:mossling-" + std::string(c.scenario), std::string("/scenario ") + c.scenario + " hi", id);
    auto events = run_events(*client, id);
    ASSERT_FALSE(events.empty()) << c.scenario;
    const json& p = events.back()["payload"];
    EXPECT_EQ(p["state"], c.final_state) << c.scenario;
    std::string said = std::string("You said: /scenario ") + c.scenario + " hi";
    std::string sc = c.scenario;
    if (sc == "error") {
      EXPECT_EQ(p["errorMessage"], "model overloaded");
    } else if (sc == "image") {
      EXPECT_EQ(p["message"]["content"][1]["type"], "image");
    } else if (sc == "doubled") {
      EXPECT_EQ(text_of(p["message"]["content"]), said + "\n\n" + said);
    } else if (sc == "bare") {
      // Here the message is a plain string instead of an object with content.
      EXPECT_EQ(p["message"], said);
    } else if (sc == "mirror") {
      // The mirror is an extra chat event after the final. Reading it here also keeps it from
      // turning up in the silent check further down.
      auto mirror = client->next_event("chat");
      ASSERT_TRUE(mirror);
      EXPECT_EQ((*mirror)["payload"]["message"]["model"], "delivery-mirror");
    }
  }
  // Silent: no events, the reply shows up in history later.
  send_chat(*client, "agent:main:mossling-quiet", "/scenario silent hush", "k-silent");
  // The wait of 100 ms is shorter than the 200 ms of silence set at the start.
  EXPECT_FALSE(client->next_event("chat", 100ms));
  bool found = false;
  // Polls for about two seconds at most, 100 turns of 20 ms, and stops as soon as the reply is
  // stored.
  for (int i = 0; i < 100 && !found; ++i) {
    auto msgs = history("agent:main:mossling-quiet")["messages"];
    found = msgs.size() == 2 && entry(msgs[1])["role"] == "assistant";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(client->next_event("chat", 100ms));
}

TEST_F(WsChat, SequenceNumbersArePerConnectionAndFaultsShowUp) {
  start();
  auto a = connected();
  send_chat(*a, "main", "one", "k-one");
  // This run moves the first connection's counter on, so the two connections can no longer agree
  // by chance.
  run_events(*a, "k-one");
  // A connection made later numbers its own events from 1.
  auto b = connected();
  send_chat(*a, "main", "/scenario gap two", "k-gap");
  std::vector<int> seq_a, seq_b;
  for (const auto& e : run_events(*a, "k-gap")) seq_a.push_back(e["seq"]);
  for (const auto& e : run_events(*b, "k-gap")) seq_b.push_back(e["seq"]);
  ASSERT_GE(seq_b.size(), 3u);
  EXPECT_EQ(seq_b[0], 1);
  EXPECT_EQ(seq_b[1], 2);
  EXPECT_EQ(seq_b[2], 5);  // two numbers left out after the first text delta
  // The first connection starts from a higher number, so only the step is compared: from 2 to 5 on
  // the other connection, and likewise 3 here.
  EXPECT_EQ(seq_a[2] - seq_a[1], 3);

  control("options", {{"repeatSeq", true}});
  auto c = connected();
  send_chat(*c, "main", "three", "k-repeat");
  std::vector<int> seq_c;
  for (const auto& e : run_events(*c, "k-repeat")) seq_c.push_back(e["seq"]);
  ASSERT_GE(seq_c.size(), 3u);
  // The third event of the run carries the number of the second again instead of the next one.
  EXPECT_EQ(seq_c[2], seq_c[1]);
}

TEST_F(WsChat, DropAndCloseAllCloseEverySocketWithTheirCode) {
  start();
  auto a = connected();
  auto b = connected();
  // The count must be exactly two, so no other socket may be open at this point.
  EXPECT_EQ(control("close-all", {{"code", 4005}, {"reason", "test"}})["closed"], 2);
  EXPECT_EQ(a->wait_closed(), 4005);
  EXPECT_EQ(b->wait_closed(), 4005);
  auto c = connected();
  send_chat(*c, "main", "/scenario drop bye", "k-drop");
  EXPECT_EQ(c->wait_closed(), 1012);
  // The run still completed: its reply is in the history for the next connection.
  auto msgs = history("agent:main:main")["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(text_of(entry(msgs[1])["content"]), "You said: /scenario drop bye");
}

TEST_F(WsChat, ExternalRunAndInject) {
  start();
  auto client = connected();
  json run = control("inject-external-run", {{"sessionKey", "agent:main:main"}, {"text", "from telegram"}});
  ASSERT_EQ(run["status"], 200);
  // The client did not start this run, so the id comes from the control answer; the events reach
  // it all the same.
  auto events = run_events(*client, run["runId"]);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(text_of(events.back()["payload"]["message"]["content"]), "You said: from telegram");

  json res = client->request("chat.inject", {{"sessionKey", "main"}, {"message", "The 'x' skill was just installed."},
                                             {"label", "Skill Update"}});
  EXPECT_EQ(res["payload"]["ok"], true);
  auto last = entry(history("main")["messages"].back());
  // The model field marks the entry as injected, so it can be told from a reply that a run
  // produced.
  EXPECT_EQ(last["model"], "gateway-injected");
  EXPECT_EQ(last["label"], "Skill Update");
  EXPECT_EQ(client->request("chat.inject", {{"sessionKey", ""}, {"message", "m"}})["error"]["message"],
            "invalid chat.inject params: sessionKey required");
}

TEST_F(WsChat, HttpAndWebSocketRepliesWriteTheSameTranscriptLines) {
  start();
  // Turns the responses endpoint on while the gateway is running; the request follows with no
  // restart in between.
  write_file(home_.path() / ".tidewell" / "tidewell.json",
             json({{"gateway", {{"port", port_}, {"auth", {{"token", "tok-1"}}},
                                {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}}).dump());
  HttpReply http = parse_http(raw_http(port_, responses_request("same", "agent:main:mossling-http", "tok-1")).bytes);
  ASSERT_EQ(http.status, 200);
  auto client = connected();
  send_chat(*client, "agent:main:mossling-ws", "same", "k-same");
  run_events(*client, "k-same");
  auto http_msgs = history("agent:main:mossling-http")["messages"];
  auto ws_msgs = history("agent:main:mossling-ws")["messages"];
  ASSERT_EQ(http_msgs.size(), 2u);
  ASSERT_EQ(ws_msgs.size(), 2u);
  json h = entry(http_msgs[1]), w = entry(ws_msgs[1]);
  // The two replies are written at different moments, so the time is taken out on both sides.
  // Every other field has to be equal, and one present on only one side fails the test.
  h.erase("timestamp");
  w.erase("timestamp");
  EXPECT_EQ(h, w);
  // The web chat's user line carries its time stamp; the WebSocket keeps the text as sent.
  EXPECT_NE(text_of(entry(http_msgs[0])["content"]).find("] same"), std::string::npos);
  EXPECT_EQ(text_of(entry(ws_msgs[0])["content"]), "same");
}

}  // namespace
}  // namespace standin_test
