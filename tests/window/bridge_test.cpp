// The page bridge of the real window, driven from inside the page: command
// answers and rejections, events and their order, shell operations.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/scripted_http.hpp"
#include "window/window_fixture.hpp"

namespace mossling::window_test {
namespace {

class BridgeTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    launch(WINDOW_TEST_APP);
  }
};

struct InvokeCase {
  const char* what;
  const char* expression;  // page JavaScript giving a promise; B is the bridge
  bool ok;
  json value;              // the answer, or the exact rejection text
};

TEST_F(BridgeTest, CommandsResolveWithJsonAndRejectWithPlainTexts) {
  const InvokeCase cases[] = {
      {"sync answer", R"(B.invoke("test_echo", {value: '{"a":[1,"ü"]}'}))", true, json{{"a", {1, "ü"}}}},
      {"async answer", R"(B.invoke("test_echo_async", {value: '"x"'}))", true, "x"},
      {"real command", R"(B.invoke("is_debug_mode", {}))", true, false},
      {"arguments left out", R"(B.invoke("is_debug_mode"))", true, false},
      {"unknown command", R"(B.invoke("x", {}))", false, "Command x not found"},
      {"missing key", R"(B.invoke("write_log", {}))", false,
       "invalid args `level` for command `write_log`: command write_log missing required key level"},
      {"command error", R"(B.invoke("test_echo", {value: "not json"}))", false, nullptr},
      {"a lone surrogate goes as U+FFFD, a pair as it is",
       R"(B.invoke("test_echo", {value: '"a' + "\ud800" + 'b\ud83d\ude00c' + "\udc00" + '"'}))", true,
       "a\uFFFDb\U0001F600c\uFFFD"},
  };
  for (const InvokeCase& c : cases) {
    SCOPED_TRACE(c.what);
    json r = settle(fmt::format("(() => {{ const B = window.__MOSSLING_BRIDGE__; return {}; }})()", c.expression));
    ASSERT_EQ(r["ok"], c.ok) << r.dump();
    if (c.ok) {
      EXPECT_EQ(r["value"], c.value);
    } else {
      EXPECT_EQ(r["type"], "string") << "rejections are plain texts";
      if (!c.value.is_null()) {
        EXPECT_EQ(r["error"], c.value);
      }
    }
  }
  json bad_type = settle(R"(window.__MOSSLING_BRIDGE__.invoke("write_log",
      {level: 5, service: "s", location: "l", message: "m"}))");
  EXPECT_EQ(bad_type["type"], "string");
  EXPECT_TRUE(bad_type["error"].get<std::string>().starts_with("invalid args `level` for command `write_log`: "))
      << bad_type.dump();
}

// Calls larger than a quarter mebibyte are parsed away from the window's
// thread; they arrive whole, non-ASCII text included. A call past the bound is
// refused, and so is a text longer than its command takes.
TEST_F(BridgeTest, LargeCallsArriveWholeAndOversizedOnesAreRefused) {
  json r = run(R"(const B = window.__MOSSLING_BRIDGE__;
                  const text = "é€😀x".repeat(100000);
                  const back = await B.invoke("test_echo", {value: JSON.stringify(text)});
                  const refused = await B.invoke("test_echo", {value: "x".repeat(17 << 20)}).then(
                      () => "answered", (e) => String(e));
                  const title = await B.invoke("generate_session_title",
                      {firstMessage: "é".repeat(3 << 20), firstReply: ""}).then(() => "answered", (e) => String(e));
                  return [back === text, back.length, refused, title];)");
  ASSERT_TRUE(r["ok"]) << r.dump().substr(0, 300);
  EXPECT_EQ(r["value"][0], true);
  EXPECT_EQ(r["value"][1], 500000);
  EXPECT_TRUE(r["value"][2].get<std::string>().starts_with("bridge message of ")) << r["value"][2];
  EXPECT_EQ(r["value"][3],
            "invalid args `firstMessage` for command `generate_session_title`: a string of 6291456 bytes, more "
            "than the 4194304 this command takes");
}

TEST_F(BridgeTest, LargeAnswersArriveWhole) {
  json r = run(R"(const s = await window.__MOSSLING_BRIDGE__.invoke("test_blob", {bytes: 1048576});
                  return [typeof s, s.length, s.slice(0, 3)];)");
  EXPECT_EQ(r["value"], json::array({"string", 1048576, "xxx"})) << r.dump().substr(0, 300);
}

// Events emitted before a command answers reach the page before the answer,
// in the order emitted, for asynchronous and synchronous commands; after
// unlisten nothing more arrives.
TEST_F(BridgeTest, EventsArriveInOrderBeforeTheAnswerAndStopAfterUnlisten) {
  for (const char* command : {"test_emit_then_answer", "test_emit_then_answer_sync"}) {
    SCOPED_TRACE(command);
    json r = run(fmt::format(R"(
        const B = window.__MOSSLING_BRIDGE__;
        const seen = [];
        const id = await B.listen("test-tick", (e) => seen.push(e));
        const other = await B.listen("test-other", () => seen.push("wrong event"));
        const answer = await B.invoke("{0}", {{event: "test-tick", count: 300}});
        const atAnswer = seen.length;
        await B.unlisten("test-tick", id);
        await B.unlisten("test-other", other);
        await B.invoke("{0}", {{event: "test-tick", count: 5}});
        await B.invoke("test_echo_async", {{value: "0"}});
        return {{answer, atAnswer, total: seen.length, id, first: seen[0],
                 inOrder: seen.every((e, i) => e.payload === i && e.id === id && e.event === "test-tick")}};)",
                             command));
    ASSERT_TRUE(r["ok"]) << r.dump();
    const json& v = r["value"];
    EXPECT_EQ(v["answer"], 300);
    EXPECT_EQ(v["atAnswer"], 300) << "every event emitted before the answer arrives before it";
    EXPECT_EQ(v["total"], 300) << "nothing arrives after unlisten";
    EXPECT_EQ(v["inOrder"], true) << v.dump();
    EXPECT_EQ(v["first"], (json{{"event", "test-tick"}, {"id", v["id"]}, {"payload", 0}}));
  }
}

// An event reaches the page exactly as emitted, whatever its text holds:
// the characters that end or break a script, the ones JSON escapes, text
// beyond ASCII, and a payload of megabytes.
TEST_F(BridgeTest, EventsArriveExactlyWhateverTheirText) {
  json r = run(R"(
      const B = window.__MOSSLING_BRIDGE__;
      const values = ["é 漢字 🙂", "a\u0000b", "line\u2028two\u2029", "</script><!--", "\"'\\`${x}",
                      {nested: ["\n\t", 1.5, null, true]}, "x".repeat(3_000_000) + "🙂"];
      const seen = [];
      await B.listen("test-value", (e) => seen.push(e.payload));
      const wrong = [];
      for (const [i, value] of values.entries()) {
        const answer = await B.invoke("test_emit_value", {event: "test-value", value: JSON.stringify(value)});
        if (JSON.stringify(seen[i]) !== JSON.stringify(value) || JSON.stringify(answer) !== JSON.stringify(value)) wrong.push(i);
      }
      return {wrong, count: seen.length};)");
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["value"]["wrong"], json::array()) << "the values at these places arrived changed";
  EXPECT_EQ(r["value"]["count"], 7);
}

// A producer faster than the page: the window hands the page no more than
// the events it holds back at once, and the producer waits for the page
// instead of the window filling up. Pieces of a text waiting together reach
// the page as one event with the same text; every event still arrives, in
// order, before the answer.
TEST_F(BridgeTest, AFloodOfEventsReachesThePageBoundedAndJoinedWhereItMayBe) {
  constexpr int kCount = 20000;
  json r = run(fmt::format(R"(
      const B = window.__MOSSLING_BRIDGE__;
      // The events one delivery hands the page: counted until the script has run.
      let delivery = 0, largest = 0;
      const seen = () => {{
        if (delivery++ === 0) queueMicrotask(() => {{ largest = Math.max(largest, delivery); delivery = 0; }});
      }};
      let text = "", pieces = 0, ticks = 0, inOrder = true;
      await B.listen("test-piece", (e) => {{ seen(); pieces++; text += e.payload; }});
      await B.listen("test-tick", (e) => {{ seen(); inOrder = inOrder && e.payload === ticks; ticks++; }});
      const joined = await B.invoke("test_emit_pieces", {{event: "test-piece", count: {0}}});
      const textAtAnswer = text;
      const counted = await B.invoke("test_emit_then_answer", {{event: "test-tick", count: {0}}});
      let sent = "";
      for (let i = 0; i < {0}; i++) sent += i + ",";
      return {{joined, counted, pieces, exact: textAtAnswer === sent, ticks, inOrder, largest}};)",
                           kCount));
  ASSERT_TRUE(r["ok"]) << r.dump();
  const json& v = r["value"];
  EXPECT_EQ(v["joined"], kCount);
  EXPECT_EQ(v["exact"], true) << "the pieces, joined, are the text, whole before the answer";
  EXPECT_LT(v["pieces"].get<int>(), kCount / 10) << "pieces waiting together were joined";
  EXPECT_EQ(v["counted"], kCount);
  EXPECT_EQ(v["ticks"], kCount);
  EXPECT_EQ(v["inOrder"], true);
  EXPECT_LE(v["largest"].get<int>(), 4097) << "a delivery holds at most the events the window holds back";
}

TEST_F(BridgeTest, ShellOperationsFollowTheCapability) {
  EXPECT_EQ(settle("window.__MOSSLING_BRIDGE__.appVersion()")["value"], "0.1.2026060301");
  json title = run(R"(const B = window.__MOSSLING_BRIDGE__;
                      await B.window.setTitle("Mossling - dev");
                      await B.window.setFocus();
                      return await B.shell("window.title");)");
  EXPECT_EQ(title["value"], "Mossling - dev") << title.dump();
  wait_for_window("Mossling - dev", true);

  const std::pair<const char*, const char*> refused[] = {
      {"window.set_size", "window.set_size not allowed"},
      {"process.exit", "process.exit not allowed"},
      {"window.close", "window.close not allowed"},
      {"path.join", "path.join is not available"},
  };
  for (const auto& [op, text] : refused) {
    json r = settle(fmt::format(R"(window.__MOSSLING_BRIDGE__.shell("{}", {{width: 10, height: 10}}))", op));
    EXPECT_EQ(r["error"], text) << r.dump();
  }
  // The application's own commands are never checked against the capability.
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("get_app_dir_name", {}))")["ok"], true);
}

TEST_F(BridgeTest, RequestsWithoutTheBridgeTokenAreRefused) {
  // The window answers in the message of the reply's rejection: "0" is a refusal.
  json r = settle(R"(window.webkit.messageHandlers.mossling.postMessage(
                       JSON.stringify({k: "invoke", c: "is_debug_mode", a: {}})).then(
                         (v) => "resolved " + v, (e) => e.message))");
  EXPECT_EQ(r["value"].get<std::string>().substr(0, 1), "0") << r.dump();
  json frozen = run(R"(const B = window.__MOSSLING_BRIDGE__;
                       window.__MOSSLING_BRIDGE__ = null;
                       return [Object.isFrozen(B), window.__MOSSLING_BRIDGE__ === B];)");
  EXPECT_EQ(frozen["value"], json::array({true, true}));
}

// The window stays on its own pages: a page script cannot move it to a loopback
// page (that page is never even asked for), a web link goes to the browser, and
// a page that is not ours (here about:blank, the one other page the window may
// show) gets neither the bridge nor its token.
TEST_F(BridgeTest, TheWindowStaysOnItsOwnPagesAndOnlyTheyGetTheBridge) {
  const std::filesystem::path opened = sandbox().root() / "xdg-open.args";
  {
    std::ofstream fake(sandbox().bin() / "xdg-open");
    fake << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(sandbox().bin() / "xdg-open", std::filesystem::perms(0755));
  test::ScriptedHttpServer evil({.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
                                 .pieces = {"<p>not ours</p>"}});
  const std::string evil_url = fmt::format("http://127.0.0.1:{}/evil.html", evil.port());

  json moved = run(fmt::format(R"(location.href = "{}";
                      await new Promise((resolve) => setTimeout(resolve, 500));
                      return location.origin;)", evil_url));
  ASSERT_TRUE(moved["ok"]) << moved.dump();
  EXPECT_EQ(moved["value"], "app://localhost");
  EXPECT_TRUE(evil.requests().empty());

  // A web link followed goes to the browser. (window.open is decided the same way,
  // but a page may open windows only on a user's gesture, which this driver
  // cannot give.)
  json link = run(R"(const a = document.createElement("a");
                     a.href = "https://example.invalid/link?x=1";
                     document.body.appendChild(a);
                     a.click();
                     await new Promise((resolve) => setTimeout(resolve, 300));
                     return location.origin;)");
  ASSERT_TRUE(link["ok"]) << link.dump();
  EXPECT_EQ(link["value"], "app://localhost");
  std::string recorded;
  for (int i = 0; i < 100 && recorded.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(opened);
    std::getline(in, recorded);
  }
  EXPECT_EQ(recorded, "https://example.invalid/link?x=1");

  (void)session().execute(R"(location.href = "about:blank";)");
  ASSERT_TRUE(session().wait_until(R"(location.href === "about:blank")", kWait).ok());
  json blank = settle(R"((async () => [typeof window.__MOSSLING_BRIDGE__,
                                       Object.keys(window).some((k) => /mossling/i.test(k))])())");
  ASSERT_TRUE(blank["ok"]) << blank.dump();
  EXPECT_EQ(blank["value"], json::array({"undefined", false}));
}

}  // namespace
}  // namespace mossling::window_test
