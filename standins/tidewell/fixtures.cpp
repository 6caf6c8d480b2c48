/*
 * Builds a session store on disk for tests: one transcript per session, the index that names the
 * sessions, and an optional list of sub-agent runs. One Gen passes through all steps and carries
 * the options, the random generator and the running totals that are returned at the end. Each
 * session is planned, its transcript written and its index entry stored; keys of sub-agent
 * sessions are collected on the way and become the children of the runs. Content follows the seed
 * and the order of random draws, so an added, removed or moved draw changes everything generated
 * after it.
 */
#include "fixtures.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

using ojson = nlohmann::ordered_json;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// The list mixes characters of one to four UTF-8 bytes, so byte counts and character counts differ
// in the generated text.
constexpr const char* kWords[] = {"gateway", "session", "über", "naïve", "café", "日本語", "тест",
                                  "reply",   "🙂",      "note", "plan",  "draft", "π",      "release"};
constexpr const char* kTinyPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Long payloads: tool output (lines, quotes and tabs that JSON escapes) and
// base64 image data, each about `bytes` long.
std::string long_tool_output(std::size_t bytes) {
  // Whole pieces are appended, so the result can pass `bytes` by less than one piece.
  static constexpr std::string_view kPiece = "$ ls -l \"src\"\n\tfile_0001.txt  4096 bytes\n";
  std::string out;
  while (out.size() < bytes) out += kPiece;
  return out;
}

std::string long_base64(std::size_t bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Rounded down to a multiple of 4, which is a full base64 length without padding: 10 gives 8.
  std::string out(bytes / 4 * 4, 'A');
  // 7 and 64 share no factor, so the steps A, H, O and so on visit all 64 characters before
  // repeating.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kAlphabet[(i * 7) % kAlphabet.size()];
  return out;
}

// Filled by position in write_fixture_store, so the first four members must keep their order.
// `opt` is a reference, which has to outlive the generator, and it comes first because the
// defaults of the two payload strings read it.
struct Gen {
  const FixtureOptions& opt;
  std::mt19937_64 rng;
  FixtureSummary sum;
  std::int64_t now;
  std::string tool_output = opt.long_line_bytes ? long_tool_output(opt.long_line_bytes) : std::string();
  std::string image_data = opt.long_line_bytes ? long_base64(opt.long_line_bytes) : std::string(kTinyPng);

  std::string uuid() {
    std::uint64_t hi = rng(), lo = rng();
    // The masks shape 128 random bits into a version 4 UUID: the first digit of the third group
    // becomes 4, and the top two bits of the fourth group become 10, so that group starts with 8,
    // 9, a or b.
    std::string h = fmt::format("{:016x}{:016x}", (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x4000ULL,
                                (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL);
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
  }

  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += kWords[rng() % std::size(kWords)];
    }
    return out;
  }
};

// What one session needs before anything is written. `entry` becomes its index record,
// `transcript` is the clean path behind the entry's sessionFile, and `base_ms` is the time from
// which message times are computed.
struct SessionPlan {
  std::string key;
  std::string id;
  nlohmann::json entry;
  std::filesystem::path transcript;
  std::int64_t base_ms;
};

// Key forms in a fixed rotation: main, app chats, sub-agents (web chat and
// another channel), other channels.
std::string session_key(Gen& g, std::size_t i, nlohmann::json& e) {
  const std::string a = "agent:" + g.opt.agent_id + ":";
  if (i == 0) {
    e["origin"] = {{"label", "Main chat"}, {"provider", "webchat"}, {"surface", "webchat"}};
    e["deliveryContext"] = {{"channel", "webchat"}, {"to", "user"}};
    return a + "main";
  }
  // The last digit of i picks the form: 1 to 4 app chats, 5 and 6 sub-agents, 9 WhatsApp, and 0, 7
  // and 8 Telegram. Session 0 was handled above, so 10 is the first multiple of ten to land here.
  switch (i % 10) {
    case 1: case 2: case 3: case 4:
      // Sessions 4 and 12 get a label made of blanks, session 1 gets "Chat 1"; a reader has to
      // cope with a label that is present but shows nothing.
      e["label"] = i % 4 == 0 ? "   " : fmt::format("Chat {}", i);
      e["lastChannel"] = "webchat";
      return a + "mossling-" + g.uuid();
    case 5:
      e["label"] = fmt::format("Research {}", i);
      e["lastChannel"] = "webchat";
      e["origin"] = {{"provider", "webchat"}, {"surface", "webchat"}};
      return fmt::format("{}subagent:sa{}", a, i);
    case 6:
      e["channel"] = "telegram";
      e["lastChannel"] = "telegram";
      return fmt::format("{}subagent:sa{}", a, i);
    case 9:
      e["deliveryContext"] = {{"channel", "whatsapp"}, {"to", "+15550001111"}};
      e["lastChannel"] = "whatsapp";
      return fmt::format("{}whatsapp:dm:+1555{:07}", a, i);
    default:
      e["deliveryContext"] = {{"channel", "telegram"}, {"to", fmt::format("{}", 100000000 + i)}};
      e["origin"] = {{"label", "alice"}, {"provider", "telegram"}, {"surface", "telegram"}};
      e["lastChannel"] = "telegram";
      return fmt::format("{}telegram:dm:{}", a, 100000000 + i);
  }
}

SessionPlan plan_session(Gen& g, std::size_t i, const std::filesystem::path& dir) {
  SessionPlan p;
  p.id = g.uuid();
  p.entry = {{"sessionId", p.id}, {"chatType", "direct"}, {"thinkingLevel", "low"}};
  p.key = session_key(g, i, p.entry);
  // Ages run from 0 to 119 days and then start over. The extra second per session keeps those of
  // one day apart: session 1 is 1 day and 1 second old, session 121 is 1 day and 121 seconds.
  p.base_ms = g.now - static_cast<std::int64_t>(i % 120) * kDayMs - static_cast<std::int64_t>(i) * 1000;
  p.entry["updatedAt"] = p.base_ms;
  p.transcript = dir / (p.id + ".jsonl");
  // Sessions 3 and 10 name the default file by full path, 4 and 11 a differently named one. The
  // others carry no sessionFile, so a reader has to derive the name from the session id.
  // `transcript` itself keeps no blanks, as the file is created from it.
  if (i % 7 == 3) {  // absolute path with blanks around it
    p.entry["sessionFile"] = "  " + p.transcript.string() + " ";
  } else if (i % 7 == 4) {  // relative name with blanks around it
    p.transcript = dir / ("t-" + p.id + ".jsonl");
    p.entry["sessionFile"] = " t-" + p.id + ".jsonl ";
  }
  return p;
}

// Indent -1 keeps the record on one line, which JSON Lines needs; line feeds inside strings come
// out escaped. The ordered type keeps members in the order written here instead of sorting them.
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

ojson text_parts(const std::string& text) { return ojson::array({{{"type", "text"}, {"text", text}}}); }

std::string user_line(Gen& g, std::size_t k, std::int64_t ms, const std::string& text) {
  std::string stamp = iso_utc_ms(ms);
  // Without variants each message takes the default form. With them k % 7 rotates through seven,
  // and as assistant lines rotate through six, a pairing of the two comes back only after 42
  // turns.
  std::size_t v = g.opt.variants ? k % 7 : 0;
  ++g.sum.user_messages;
  switch (v) {
    case 1: {
      // The message text itself starts with a metadata block and a bracketed time, so a reader
      // that shows just what the user wrote has to strip both.
      std::string pre = "Conversation info (untrusted metadata):\n```json\n{\"channel\":\"webchat\"}\n```\n\n[" + stamp + "] " + text;
      return dump({{"type", "message"}, {"id", g.uuid().substr(0, 8)}, {"timestamp", stamp},
                   {"message", {{"role", "user"}, {"content", text_parts(pre)}, {"timestamp", ms}}}});
    }
    case 2:
      // Here the content is a bare string and the outer timestamp a number; the next form goes
      // further and uses other member names, with "text" in place of "content".
      return dump({{"type", "message"}, {"timestamp", ms}, {"message", {{"role", "user"}, {"content", text}}}});
    case 3:
      return dump({{"kind", "message"}, {"ts", stamp}, {"message", {{"role", "user"}, {"text", text}}}});
    case 4:
      // The inner time is in whole seconds while the others are in milliseconds: 1700000000123 is
      // written as 1700000000. A reader has to tell the unit by size.
      return dump({{"type", "message"}, {"created_at", stamp},
                   {"message", {{"role", "user"}, {"content", text_parts(text)}, {"timestamp", ms / 1000}}}});
    case 5:
      // The outer date has no time of day, and the inner value is a fraction such as
      // 1700000000123.5, so a reader that accepts just integers misses it.
      return dump({{"type", "message"}, {"date", stamp.substr(0, 10)},
                   {"message", {{"role", "user"}, {"content", text_parts(text)}, {"timestamp", static_cast<double>(ms) + 0.5}}}});
    case 6: {
      ojson parts = text_parts(text);
      parts.push_back({{"type", "image"}, {"data", g.image_data}, {"mimeType", "image/png"}});
      return dump({{"type", "message"}, {"timestamp", stamp}, {"message", {{"role", "user"}, {"content", parts}, {"timestamp", ms}}}});
    }
    default:
      // This form also opens the text with a bracketed time, but without the metadata block.
      return dump({{"type", "message"}, {"id", g.uuid().substr(0, 8)}, {"parentId", nullptr}, {"timestamp", stamp},
                   {"message", {{"role", "user"}, {"content", text_parts("[" + iso_utc_seconds(ms) + "] " + text)}, {"timestamp", ms}}}});
  }
}

std::string assistant_line(Gen& g, std::size_t k, std::int64_t ms, const std::string& text) {
  // Ranges are 10 to 509 for input, 5 to 304 for output and 0 to 49 for cache. They are added to
  // the totals before the form is chosen, so the summary is what a reader should count whichever
  // shape the usage takes.
  std::uint64_t in = 10 + g.rng() % 500, out = 5 + g.rng() % 300, cache = g.rng() % 50;
  g.sum.input_tokens += in;
  g.sum.output_tokens += out;
  g.sum.cache_tokens += cache;
  ++g.sum.assistant_messages;
  // 100 input and 50 output tokens cost 0.0015. The cost is not part of the summary, and two of
  // the variants leave it out.
  double cost = static_cast<double>(in + out) * 0.00001;
  std::string stamp = iso_utc_ms(ms);
  ojson snake = {{"input_tokens", in}, {"output_tokens", out}, {"cache_tokens", cache}, {"cost", {{"total", cost}}}};
  ojson msg = {{"role", "assistant"}, {"content", text_parts(text)}, {"model", k % 2 ? "standin-1" : "standin-mini"},
               {"usage", snake}, {"timestamp", ms}};
  switch (g.opt.variants ? k % 6 : 0) {
    case 1:
      msg["usage"] = {{"inputTokens", in}, {"outputTokens", out}, {"cacheTokens", cache}};
      break;
    case 2:
      // Usage moves from the message to the line around it, and the cache count goes under
      // "context_tokens". The early return also skips the id, so no UUID is drawn for this form.
      msg.erase("usage");
      return dump({{"type", "message"}, {"timestamp", stamp}, {"message", msg},
                   {"usage", {{"input_tokens", in}, {"output_tokens", out}, {"context_tokens", cache}}}});
    case 3:
      // Another role name and a second text part: a reader has to treat "agent" as the assistant
      // and join the parts.
      msg["role"] = "agent";
      msg["content"] = ojson::array({{{"type", "text"}, {"text", text}}, {{"type", "text"}, {"text", "(end)"}}});
      break;
    case 4:
      // The image data is nested under "source", while the user line's image part holds it
      // directly.
      msg["content"].push_back({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", g.image_data}}}});
      break;
    case 5:
      msg["content"].push_back({{"type", "image_url"}, {"image_url", {{"url", "https://example.invalid/chart.png"}}}});
      break;
    default:
      break;
  }
  return dump({{"type", "message"}, {"id", g.uuid().substr(0, 8)}, {"timestamp", stamp}, {"message", msg}});
}

std::string other_line(Gen& g, std::size_t k, std::int64_t ms) {
  ++g.sum.other_lines;
  const char* role = k % 2 ? "system" : "toolResult";
  std::string text = fmt::format("{} output {}", role, k);
  // Called for k = 4, 9, 14 and so on, so tool results and system lines alternate; the even ones
  // are tool results and carry the long output when one was asked for.
  if (!g.tool_output.empty() && k % 2 == 0) text += "\n" + g.tool_output;
  return dump({{"type", "message"}, {"timestamp", iso_utc_ms(ms)},
               {"message", {{"role", role}, {"content", text_parts(text)}, {"timestamp", ms}}}});
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Writes a header line and then turns of a user and an assistant line. A `target` of 0 means a
// fixed number of turns; otherwise turns are added until that many bytes are reached, so the file
// can run past it by part of a turn, and a target below the header's size yields the header alone.
Result<void> write_transcript(Gen& g, const SessionPlan& p, const std::filesystem::path& path, std::uint64_t target) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The pointer closes the file on each way out of the function.
  FilePtr f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return mossling::Err(fmt::format("Cannot write {}", path.string()));
  // Has to come before the first write, as setvbuf is meant for a stream not yet used. The 1 MiB
  // buffer saves system calls on large stores.
  std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
  std::uint64_t bytes = 0;
  auto put = [&](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), f.get());
    std::fputc('\n', f.get());
    bytes += line.size() + 1;
  };
  put(dump({{"type", "session"}, {"version", 3}, {"id", p.id}, {"timestamp", iso_utc_ms(p.base_ms)}, {"cwd", "/home/u"}}));
  ++g.sum.other_lines;
  // A turn is two messages, so 7 gives 3 turns, and 0 or 1 still gives one.
  std::size_t pairs = std::max<std::size_t>(1, g.opt.messages_per_session / 2);
  for (std::size_t k = 0; target > 0 ? bytes < target : k < pairs; ++k) {
    // Turns are about 30 seconds apart and lead up to base_ms: with 3 turns they start 90000,
    // 59990 and 29980 ms before it. In byte mode k can pass `pairs`; the min stops the unsigned
    // subtraction from wrapping, and later turns advance by 10 ms each.
    std::int64_t ms = p.base_ms - static_cast<std::int64_t>(pairs - std::min(k, pairs)) * 30'000 + static_cast<std::int64_t>(k) * 10;
    put(user_line(g, k, ms, g.words(5 + g.rng() % 20)));
    // The extra line falls at ms + 1, between the user line and the assistant line at ms + 2, so
    // file order and time order agree.
    if (g.opt.variants && k % 5 == 4) put(other_line(g, k, ms + 1));
    put(assistant_line(g, k, ms + 2, g.words(10 + g.rng() % 60)));
  }
  if (std::ferror(f.get())) return mossling::Err(fmt::format("Cannot write {}", path.string()));
  ++g.sum.transcripts;
  g.sum.transcript_bytes += bytes;
  return {};
}

nlohmann::json run_object(Gen& g, std::size_t k, const std::string& child) {
  static constexpr const char* kStatus[] = {"running", "completed", "failed", "queued", "Completed"};
  std::int64_t started = g.now - static_cast<std::int64_t>(k) * 60'000;
  nlohmann::json r;
  // Runs 1, 4, 7 and so on use snake_case names for most members, the rest camelCase.
  bool snake = g.opt.variants && k % 3 == 1;
  r[snake ? "child_session_key" : "childSessionKey"] = child;
  r[snake ? "requester_session_key" : "requesterSessionKey"] = "agent:" + g.opt.agent_id + ":main";
  r[snake ? "run_id" : "runId"] = fmt::format("run-{}", k);
  // The status goes round five values, the last a capitalised "Completed", while every fourth run
  // files it under "state": run 3 has state "queued".
  r[k % 4 == 3 ? "state" : "status"] = kStatus[k % std::size(kStatus)];
  r[snake ? "started_at" : "startedAt"] = started;
  r[snake ? "updated_at" : "updatedAt"] = started + 5000;
  // These remainders are the "completed" and "failed" statuses, which get an end time and a
  // reason. The capitalised "Completed" gets neither, so a reader has to accept a finished run
  // without an end.
  if (k % 5 == 1 || k % 5 == 2) {
    r[snake ? "ended_at" : "endedAt"] = started + 9000;
    r[snake ? "ended_reason" : "endedReason"] = k % 5 == 1 ? "done" : "error";
    r["outcome"] = k % 2 ? nlohmann::json("ok") : nlohmann::json({{"status", "error"}});
  }
  r[k % 2 ? "name" : "label"] = fmt::format("Run {}", k);
  r[k % 2 ? "description" : "task"] = g.words(6);
  return r;
}

Result<void> write_runs(Gen& g, const std::vector<std::string>& subagent_keys) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t k = 0; k < g.opt.subagent_runs; ++k) {
    std::string child = subagent_keys.empty() ? fmt::format("agent:{}:subagent:run{}", g.opt.agent_id, k)
                                              : subagent_keys[k % subagent_keys.size()];
    list.push_back(run_object(g, k, child));
  }
  nlohmann::json doc = list;
  if (g.opt.runs_shape != RunsShape::kArray) {
    nlohmann::json keyed = nlohmann::json::object();
    // The member name equals the run id inside. nlohmann::json sorts object keys as text, so
    // run-10 comes before run-2 in the file.
    for (std::size_t k = 0; k < list.size(); ++k) keyed[fmt::format("run-{}", k)] = list[k];
    doc = g.opt.runs_shape == RunsShape::kKeyed ? keyed : nlohmann::json({{"runs", keyed}});
  }
  g.sum.subagent_runs = list.size();
  return write_json_file(g.opt.state_dir / "subagents" / "runs.json", doc);
}

}  // namespace

Result<FixtureSummary> write_fixture_store(const FixtureOptions& opt) {
  // A now_ms of 0 takes the clock, so repeatable files need a fixed time as well as a fixed seed.
  Gen g{opt, std::mt19937_64(opt.seed), {}, opt.now_ms ? opt.now_ms : now_ms()};
  std::filesystem::path dir = agent_sessions_dir(opt.state_dir, opt.agent_id);
  // The byte total is shared evenly: 1000 over 3 sessions is 333 each. At least 1 is kept because
  // 0 would switch write_transcript to counting messages; the test for zero sessions avoids a
  // division by zero.
  std::uint64_t per_file = opt.sessions && opt.transcript_bytes ? std::max<std::uint64_t>(1, opt.transcript_bytes / opt.sessions) : 0;
  nlohmann::json index = nlohmann::json::object();
  std::vector<std::string> subagent_keys;
  for (std::size_t i = 0; i < opt.sessions; ++i) {
    SessionPlan p = plan_session(g, i, dir);
    // The last sessions are the legacy ones: with 10 sessions and 3 legacy transcripts, i = 7, 8
    // and 9. The min keeps the unsigned subtraction from wrapping when more are asked for than
    // exist.
    bool legacy = i >= opt.sessions - std::min(opt.legacy_transcripts, opt.sessions);
    auto path = legacy ? opt.state_dir / "sessions" / (p.id + ".jsonl") : p.transcript;
    if (auto r = write_transcript(g, p, path, per_file); !r) return mossling::Err(r.error());
    if (p.key.find(":subagent:") != std::string::npos) subagent_keys.push_back(p.key);
    // The entry is moved out, so the plan must not be used for it afterwards.
    index[p.key] = std::move(p.entry);
  }
  g.sum.sessions = opt.sessions;
  // The index follows all transcripts, so when one of them fails no new index is written.
  if (auto r = write_json_file(dir / "sessions.json", index); !r) return mossling::Err(r.error());
  if (opt.subagent_runs > 0) {
    if (auto r = write_runs(g, subagent_keys); !r) return mossling::Err(r.error());
  }
  return g.sum;
}

}  // namespace tidewell_standin
