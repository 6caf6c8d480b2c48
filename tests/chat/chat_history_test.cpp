#include "chat/chat_history.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <fmt/format.h>

#include "chat/chat_debug.hpp"
#include "chat/chat_test_support.hpp"
#include "chat/session_list.hpp"
#include "chat/usage_summary.hpp"
#include "core/env.hpp"
#include "core/vector_width.hpp"
#include "chat/transcript.hpp"
#include "support/peak_memory.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

std::string line(const std::string& role, const json& content, const json& extra = json::object()) {
  json l = {{"type", "message"}, {"message", {{"role", role}, {"content", content}}}};
  l.merge_patch(extra);
  return l.dump();
}

class ChatHistoryTest : public AppTest {
 protected:
  fs::path state() { return sandbox().home() / ".tidewell"; }
  fs::path sessions_dir(const std::string& agent = "main") {
    return state() / "agents" / agent / "sessions";
  }
  void write_index(const json& index, const std::string& agent = "main") {
    write_file(sessions_dir(agent) / "sessions.json", index.dump());
  }
  void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_file(path, text);
  }
  CallOutcome history(json args = json::object()) {
    return call("get_tidewell_chat_history", std::move(args));
  }
  std::vector<std::string> texts(const CallOutcome& out) {
    std::vector<std::string> t;
    for (const json& item : out.value) t.push_back(item["text"]);
    return t;
  }
};

TEST_F(ChatHistoryTest, TurnsTranscriptLinesIntoItems) {
  write_index({{"agent:main:main", {{"sessionId", "s1"}}}});
  write_lines(sessions_dir() / "s1.jsonl",
              {R"({"type":"session","version":3})", line("user", "hi", {{"timestamp", 1767225600}}),
               line("toolResult", "tool output"), line("system", "sys"),
               line("agent", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}})),
               line("assistant", json::array({{{"type", "image"}, {"data", "QUJD"}}})),
               line("assistant", json::array()), line("user", "   "), "{broken",
               R"({"role":"user","content":"no type, no message"})"});
  CallOutcome out = history();
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.text,
            R"([{"role":"user","text":"hi","timestamp":1767225600000},)"
            R"({"role":"assistant","text":"a\nb"},)"
            R"({"role":"assistant","text":"","images":["data:image/jpeg;base64,QUJD"]},)"
            R"({"role":"user","text":"   "}])");
  EXPECT_EQ(log_messages_starting("get_tidewell_chat_history:"),
            (std::vector<std::string>{
                "get_tidewell_chat_history: sessions_dir=" + sessions_dir().string(),
                "get_tidewell_chat_history: sessions_path=" + (sessions_dir() / "sessions.json").string(),
                "get_tidewell_chat_history: session_key_found=true",
                "get_tidewell_chat_history: session_id=s1",
                "get_tidewell_chat_history: transcript_path=" + (sessions_dir() / "s1.jsonl").string() +
                    ", exists=true",
                "get_tidewell_chat_history: loaded 4 messages"}));
}

TEST_F(ChatHistoryTest, ChoosesTheSessionAndItsTranscript) {
  write_index({{"a", {{"noId", 1}}},
               {"b", {{"sessionId", "sb"}}},
               {"c", {{"sessionId", "sc"}, {"sessionFile", " gone.jsonl "}}}});
  write_lines(sessions_dir() / "sb.jsonl", {line("user", "from b")});
  write_lines(sessions_dir() / "sc.jsonl", {line("user", "not read: sessionFile wins")});
  write_lines(state() / "sessions" / "sc.jsonl", {line("user", "legacy c")});
  struct Case {
    json args;
    std::vector<std::string> texts;
  } cases[] = {
      {json::object(), {"from b"}},
      {{{"sessionKey", ""}}, {"from b"}},
      {{{"sessionKey", nullptr}, {"agentId", nullptr}}, {"from b"}},
      {{{"sessionKey", "main"}}, {}},
      {{{"sessionKey", "a"}}, {}},
      {{{"sessionKey", "c"}}, {"legacy c"}},
      {{{"agentId", "../main"}}, {}},
      {{{"agentId", "nobody"}}, {}},
  };
  for (const Case& c : cases) {
    CallOutcome out = history(c.args);
    ASSERT_TRUE(out.ok) << c.args.dump();
    EXPECT_EQ(texts(out), c.texts) << c.args.dump();
  }
  // Another agent still looks up the main agent's default key, then falls back.
  write_index({{"agent:work:main", {{"sessionId", "w"}}}}, "work");
  write_lines(sessions_dir("work") / "w.jsonl", {line("assistant", "work reply")});
  EXPECT_EQ(texts(history({{"agentId", "work"}})), std::vector<std::string>{"work reply"});
}

TEST_F(ChatHistoryTest, BrokenIndexGivesAnEmptyList) {
  EXPECT_EQ(history().text, "[]");
  write_file(sessions_dir() / "sessions.json", "{ nope");
  EXPECT_EQ(history().text, "[]");
  write_file(sessions_dir() / "sessions.json", "[1]");
  EXPECT_EQ(history().text, "[]");
  write_index({{"agent:main:main", {{"sessionId", 5}}}});
  EXPECT_EQ(history().text, "[]");
}

// Only a regular file is a transcript: a FIFO nobody writes, an endless device or a
// folder reads as no transcript at once, in the history and in the session list.
TEST_F(ChatHistoryTest, SpecialFilesAreNoTranscript) {
  fs::create_directories(sessions_dir());
  ASSERT_EQ(::mkfifo((sessions_dir() / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_directories(sessions_dir() / "folder.jsonl");
  for (const std::string file : {"fifo.jsonl", "/dev/zero", "/dev/urandom", "folder.jsonl"}) {
    SCOPED_TRACE(file);
    write_index({{"agent:main:main", {{"sessionId", "s1"}, {"sessionFile", file}}},
                 {"agent:main:mossling-a", {{"sessionId", "s2"}, {"sessionFile", file}, {"updatedAt", 5}}}});
    EXPECT_EQ(history().text, "[]");
    EXPECT_EQ(history({{"limit", 5}}).text, "[]");
    CallOutcome listed = call("get_tidewell_active_chat_sessions");
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_FALSE(listed.value.empty());
  }
}

TEST_F(ChatHistoryTest, LimitKeepsTheLatestMessages) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  write_lines(sessions_dir() / "s.jsonl", {line("user", "1"), line("assistant", "2"), line("user", "3"),
                                           line("assistant", "4"), line("user", "5")});
  struct Case {
    json limit;
    std::vector<std::string> texts;
  } cases[] = {
      {2, {"4", "5"}}, {0, {}}, {10, {"1", "2", "3", "4", "5"}}, {nullptr, {"1", "2", "3", "4", "5"}}};
  for (const Case& c : cases) EXPECT_EQ(texts(history({{"limit", c.limit}})), c.texts) << c.limit;
  EXPECT_EQ(history({{"limit", -1}}).error(),
            "invalid args `limit` for command `get_tidewell_chat_history`: expected an unsigned "
            "32-bit integer, found the negative integer -1");
}

// With a limit the transcript is read from its end; the answer must be the
// same as reading it all and keeping the tail, across buffer boundaries,
// long lines, unusable lines and a last line without a line feed.
TEST_F(ChatHistoryTest, ReadingFromTheEndGivesTheSameTail) {
  write_index({{"agent:main:main", {{"sessionId", "long"}}}});
  std::mt19937 rng(42);
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    switch (rng() % 6) {
      case 0: text += line("user", std::string(rng() % 300, 'u') + std::to_string(i)); break;
      case 1: text += line("assistant", std::string(rng() % 70000, 'a') + std::to_string(i)); break;
      case 2: text += R"({"type":"custom","data":1})"; break;
      case 3: text += "\xff broken " + std::to_string(i); break;
      case 4: text += line("toolResult", "t"); break;
      default: text += line("user", std::to_string(i), {{"timestamp", 1000 + i}}); break;
    }
    text += (i % 17 == 0) ? "\r\n" : "\n";
  }
  text += line("assistant", "no final line feed");
  write_file(sessions_dir() / "long.jsonl", text);
  CallOutcome all = history();
  ASSERT_TRUE(all.ok);
  ASSERT_GT(all.value.size(), 500u);
  EXPECT_EQ(all.value.back()["text"], "no final line feed");
  for (std::size_t n : {1u, 2u, 7u, 50u, 999u, 5000u}) {
    CallOutcome tail = history({{"limit", n}});
    json want = json::array();
    std::size_t from = all.value.size() > n ? all.value.size() - n : 0;
    for (std::size_t i = from; i < all.value.size(); ++i) want.push_back(all.value[i]);
    EXPECT_EQ(tail.value, want) << n;
  }
}

// What the tree parser makes of a line (the rules every reader shares).
json reference_item(const std::string& raw) {
  std::optional<json> l = parse_transcript_line(raw);
  if (!l || !is_message_line(*l)) return nullptr;
  MessageParts parts = extract_message_parts(*l);
  if (!parts.role) return nullptr;
  const std::string text = parts.text.value_or("");
  if (text.empty() && parts.images.empty()) return nullptr;
  const std::string& role = *parts.role;
  if (role != "user" && role != "assistant" && role != "agent") return nullptr;
  ChatHistoryItem item{role == "user" ? "user" : "assistant", text, message_timestamp_ms(*l), parts.images};
  return to_json(item);
}

// A line is read where it lies, or (past 256 KiB) while it is read, its long
// texts kept as places in the file: either way, forwards or from the end, it
// gives the item the tree parser gives.
TEST_F(ChatHistoryTest, LongLinesGiveWhatTheTreeGives) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  const std::string big(300 * 1024, 'b');
  const std::string escapes = [] {
    std::string t;
    while (t.size() < 300 * 1024) t += R"(tab\t quote\" \u00e9 \ud83c\udf3f line\n )";
    return t;
  }();
  const json shapes[] = {
      json::parse(R"({"type":"message","message":{"role":"user","content":"hi"},"timestamp":1767225600})"),
      json::parse(R"({"type":"message","message":{"role":"agent","content":[{"type":"text","text":"a"},"b",{"x":1}]}})"),
      json::parse(R"({"type":"message","message":{"role":"assistant","content":[{"type":"image","data":"QUJD"},)"
                  R"({"type":"image","source":{"data":"REVG","media_type":"image/png"}},)"
                  R"({"type":"image_url","image_url":{"url":"https://x/y.png"}},{"type":"image","data":"data:image/gif;base64,R0"}]}})"),
      json::parse(R"({"message":{"role":"user","text":"from text","timestamp":1767225600123.9}})"),
      json::parse(R"({"kind":"message","role":"assistant","content":"outer","timestamp":"2026-01-01"})"),
      json::parse(R"({"type":"message","message":{"role":"assistant","content":"x","timestamp":99999999999999999999}})"),
      json::parse(R"({"type":"session","message":{"role":"user","content":"header"}})"),
      json::parse(R"({"type":"message","message":{"role":"toolResult","content":"tool"}})"),
  };
  std::vector<std::string> raws;
  for (const json& shape : shapes) {
    raws.push_back(shape.dump());
    json padded = shape;
    padded["pad"] = big;  // a member no rule reads
    raws.push_back(padded.dump());
    if (shape.contains("message") && shape["message"].is_object() && shape["message"].contains("content") &&
        shape["message"]["content"].is_string()) {
      json long_text = shape;
      long_text["message"]["content"] = big;
      raws.push_back(long_text.dump());
      raws.push_back(R"({"type":"message","message":{"role":"user","content":")" + escapes + R"("}})");
    }
  }
  json want = json::array();
  std::string text;
  for (const std::string& raw : raws) {
    text += raw + "\n";
    if (json item = reference_item(raw); !item.is_null()) want.push_back(item);
  }
  ASSERT_GT(want.size(), 10u);
  write_file(sessions_dir() / "s.jsonl", text);
  CallOutcome all = history();
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(all.value, want);
  CallOutcome tail = history({{"limit", want.size() - 1}});
  want.erase(want.begin());
  EXPECT_EQ(tail.value, want);
}

// A transcript line longer than any JSON from outside may be (a tool's
// output, a pasted file of hundreds of megabytes) is no message the page can
// show whole: it is a message of the role it names, with a text that says
// so, and it is never held, forwards or from the end. A line that is no JSON
// to its end (here: no end at all) is taken as its head shows it; a message
// of a few megabytes around it is read where it lies.
TEST_F(ChatHistoryTest, ALineBeyondAnyReaderIsAMessageOfItsRole) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  const std::string megabyte_text(1 << 20, 'm');
  const std::string too_long = "This message is too long to show (73 MB).";
  {
    // Written as text: the tree would take long to make a line of 70 MB.
    auto huge = [](const std::string& head, char fill, const std::string& tail = "\"}}") {
      return head + std::string(70 << 20, fill) + tail + "\n";
    };
    std::string text = line("user", "hello") + "\n";
    text += huge(R"({"type":"message","message":{"role":"toolResult","content":")", 't');
    text += huge(R"({"type":"message","message":{"role":"assistant","content":")", 'a');
    // A role only after the content, read as it streams by.
    text += huge(R"({"type":"message","message":{"content":")", 'r', R"(","role":"user"}})");
    text += line("assistant", megabyte_text) + "\n";
    // A time in the head, and a text that never ends.
    text += huge(R"({"type":"message","timestamp":1767225600,"message":{"role":"user","content":")", 'u', "");
    text += line("user", "bye") + "\n";
    write_file(sessions_dir() / "s.jsonl", text);
  }
  const json all = json::array({{{"role", "user"}, {"text", "hello"}},
                                 {{"role", "assistant"}, {"text", too_long}},
                                 {{"role", "user"}, {"text", too_long}},
                                 {{"role", "assistant"}, {"text", megabyte_text}},
                                 {{"role", "user"}, {"text", too_long}, {"timestamp", 1767225600000}},
                                 {{"role", "user"}, {"text", "bye"}}});
  for (const json& limit : {json(), json(3), json(10)}) {
    SCOPED_TRACE(limit.dump());
    PeakMemory peak;
    CallOutcome out = history({{"limit", limit}});
    ASSERT_TRUE(out.ok) << out.text;
    const std::size_t skip = limit.is_null() ? 0 : all.size() - std::min<std::size_t>(all.size(), limit);
    EXPECT_EQ(out.value, json(std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end())));
    EXPECT_LT(peak.growth(), 24u << 20);
  }
}

// A line longer than any reader may show is a message too long to show,
// whatever the order of its keys: every reader of the transcript takes it for
// the same message (the history forwards and from the end, its count, the
// debug record's count, the usage summary's count of users' messages, the
// session list's previews), and one of a role no reader shows is nothing to
// all of them.
TEST_F(ChatHistoryTest, ALineBeyondAnyReaderIsTheSameMessageToEveryReader) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  const fs::path transcript = sessions_dir() / "s.jsonl";
  const std::string fill(70 << 20, 'x');
  const std::string too_long = "This message is too long to show (73 MB).";
  struct Case {
    const char* name;
    std::string line;
    const char* role;  // nullptr: no reader shows it
  } cases[] = {
      {"role first", R"({"type":"message","message":{"role":"user","content":")" + fill + R"("}})", "user"},
      {"role after the content", R"({"type":"message","message":{"content":")" + fill + R"(","role":"user"}})",
       "user"},
      {"type and role after a text part",
       R"({"message":{"content":[{"type":"text","text":")" + fill + R"("}],"role":"assistant"},"type":"message"})",
       "assistant"},
      {"a role no reader shows, after the content",
       R"({"type":"message","message":{"content":")" + fill + R"(","role":"toolResult"}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_lines(transcript, {c.line, line("user", "hi"), line("assistant", "bye")});
    const bool shown = c.role != nullptr;
    const bool user = shown && std::string_view(c.role) == "user";
    std::vector<std::string> want = {"hi", "bye"};
    if (shown) want.insert(want.begin(), too_long);
    for (const json& limit : {json(), json(10)}) {
      CallOutcome out = history({{"limit", limit}});
      ASSERT_TRUE(out.ok) << out.text;
      EXPECT_EQ(texts(out), want) << limit;
      if (shown) {
        EXPECT_EQ(out.value[0]["role"], c.role);
      }
    }
    EXPECT_EQ(count_tidewell_chat_history(std::nullopt, std::nullopt), want.size());
    EXPECT_EQ(count_history_messages(transcript.string()), want.size());
    Result<EnvSnapshot> snap = read_env_snapshot();
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(compute_usage_summary(*snap).messages_lifetime, user ? 2u : 1u);
    Result<std::vector<ChatSessionSummary>> sessions = list_chat_sessions(*snap, "main");
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].first_user_message, user ? too_long : "hi");
    EXPECT_EQ((*sessions)[0].first_assistant_message, shown && !user ? too_long : "bye");
  }
}

// Every reader of one transcript takes each line as the tree parser does, at
// every vector width the scans of long lines take: texts of every size band
// (around the short-text limit, the hold limit, the read buffer, and long
// enough for their pages to be made ready ahead), holding every kind of
// escape, dense "\u" escapes and raw UTF-8 of every length across 64-byte
// blocks, and lines broken deep in such a text, which no reader takes.
TEST_F(ChatHistoryTest, EveryReaderAgreesAtEveryWidth) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  const fs::path transcript = sessions_dir() / "s.jsonl";
  const auto text_of = [](std::size_t bytes) {
    // Of an odd length, so that each escape falls at every place of a block.
    const std::string pattern = R"(plain \" \\ \/ \b \f \n \r \t \u0000\u001f\u007f\u0080\u07ff\u0800\u20ac)"
                                R"(\uffff\ud83d\ude00\uDBFF\uDFFF \\\\\" é € 😀 abcdefghijklm)";
    std::string text;
    while (text.size() < bytes) text += pattern;
    return text;
  };
  const auto message = [](const std::string& role, const std::string& text) {
    return R"({"type":"message","message":{"role":")" + role + R"(","content":")" + text + "\"}}";
  };
  const std::size_t hold = 256 * 1024, buffer = 1 << 20;
  std::vector<std::string> lines = {
      message("user", ""),
      message("assistant", text_of(100)),
      message("user", text_of(4000)),
      message("assistant", text_of(4200)),
      message("user", text_of(hold - 200)),
      message("assistant", text_of(hold + 100)),
      message("user", text_of(buffer - 200)),
      message("assistant", text_of(buffer + 300)),
      R"({"type":"message","message":{"content":")" + text_of(3 * buffer) + R"(","role":"user"}})",
      R"({"type":"message","message":{"role":"agent","content":[{"type":"text","text":")" + text_of(9 * buffer) +
          R"("},{"type":"text","text":")" + text_of(2 * buffer) + R"("}]}})",
  };
  for (const char* broken : {"\xFF", "\x01", "\"", R"(\ud83d)", R"(\u12G4)"}) {
    std::string text = text_of(2 * hold);
    text.insert(text.find(' ', hold) + 1, broken);  // between escapes, deep in a long text
    lines.push_back(message("user", text));
  }
  lines.push_back(message("assistant", "last"));
  std::string file;
  json want = json::array();
  std::uint64_t users = 0;
  for (const std::string& raw : lines) {
    file += raw + "\n";
    if (json item = reference_item(raw); !item.is_null()) want.push_back(item);
    const std::optional<json> tree = parse_transcript_line(raw);
    if (tree && (*tree)["message"]["role"] == "user") ++users;
  }
  ASSERT_EQ(want.size(), 10u);
  write_file(transcript, file);
  std::optional<ChatSessionSummary> widest;
  for (const VectorWidth width : {VectorWidth::avx512, VectorWidth::avx2, VectorWidth::basic}) {
    narrow_vector_width(width);
    SCOPED_TRACE(static_cast<int>(vector_width()));
    CallOutcome all = history();
    ASSERT_TRUE(all.ok) << all.text;
    EXPECT_TRUE(all.value == want);
    CallOutcome tail = history({{"limit", 4}});
    EXPECT_TRUE(tail.value == json(std::vector<json>(want.end() - 4, want.end())));
    EXPECT_EQ(count_tidewell_chat_history(std::nullopt, std::nullopt), want.size());
    EXPECT_EQ(count_history_messages(transcript.string()), want.size());
    Result<EnvSnapshot> snap = read_env_snapshot();
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(compute_usage_summary(*snap).messages_lifetime, users);
    Result<std::vector<ChatSessionSummary>> sessions = list_chat_sessions(*snap, "main");
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    if (!widest) widest = (*sessions)[0];
    EXPECT_EQ((*sessions)[0].first_user_message, widest->first_user_message);
    EXPECT_EQ((*sessions)[0].first_assistant_message, widest->first_assistant_message);
  }
  narrow_vector_width(VectorWidth::avx512);
}

// A line of exactly 64 MiB is read whole; one byte more and it is too long
// to show, as its keys say wherever they lie: forwards, from the end and in
// the debug record's count alike.
TEST_F(ChatHistoryTest, TheLimitIsTheSameForEveryReader) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  auto padded = [](std::size_t size, const std::string& text) {
    const std::string head = R"({"type":"message","pad":")";
    const std::string tail = R"(","message":{"role":"user","content":")" + text + "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail + "\n";
  };
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  write_file(sessions_dir() / "s.jsonl", padded(kLimit, "at the limit") + padded(kLimit + 1, "over it") +
                                             line("assistant", "bye") + "\n");
  const std::vector<std::string> want = {"at the limit", "This message is too long to show (67 MB).", "bye"};
  EXPECT_EQ(texts(history()), want);
  EXPECT_EQ(texts(history({{"limit", 5}})), want);
  EXPECT_EQ(count_tidewell_chat_history(std::nullopt, std::nullopt), 3u);
}

// Each long text is given room for the rest of the file as it is read; what
// it holds once read is about its own size, whatever the room was: under a
// limit on address space, a history of many such texts reads whole.
TEST_F(ChatHistoryTest, ManyLongTextsHoldAboutTheirOwnSize) {
  write_index({{"agent:main:main", {{"sessionId", "s"}}}});
  constexpr int kTexts = 24;
  std::string text;
  while (text.size() < 1'500'000) text += R"(line of a tool's output
)";
  std::vector<std::string> lines;
  for (int i = 0; i < kTexts; ++i) lines.push_back(line("assistant", text + std::to_string(i)));
  write_lines(sessions_dir() / "s.jsonl", lines);
  const std::string want = json::parse(lines[0])["message"]["content"].get<std::string>();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for the texts and a reading's own room, not for the rest of the
    // file held by each text.
    std::uint64_t now_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string l; std::getline(status, l);)
      if (l.starts_with("VmSize:")) now_kib = std::stoull(l.substr(7));
    const rlimit limit{(now_kib << 10) + (300u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      const std::vector<ChatHistoryItem> items =
          mossling::get_tidewell_chat_history(std::nullopt, std::string("agent:main:main"), std::nullopt);
      if (items.size() != kTexts || items[0].text != want) ::_exit(1);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mossling::test
