/*
 * Builds the text the chat benchmark shows and streams: a numbered conversation, and long replies
 * in several Markdown and plain shapes. The conversation goes out twice from the same
 * chat_message_text, as history entries for the gateway and as a static page, so both windows show
 * equal words. The reply builders add numbered pieces up to a byte target and end with kReplyEnd,
 * the text measure_in hands to the page script that watches the stream. Nothing here keeps state,
 * so equal arguments give equal bytes.
 */
#include "chat_fixture.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace mossling::window_bench {

namespace {

// 2026-01-01T00:00:00Z, one message a minute from then.
constexpr std::int64_t kFirstMessageMs = 1'767'225'600'000;

// Works in one pass over the input, so the & of an entity it has just written is not escaped
// again.
std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Even numbers are questions, odd ones answers. chat_once waits for "Question N:" with N =
// kChatMessages - 2, so that wording and an even count belong together.
std::string chat_message_text(int i) {
  if (i % 2 == 0) return fmt::format("Question {0}: how does step {0} work?", i);
  // Answers take the four shapes in turn: i = 1, 3, 5, 7 give cases 0 to 3, and i = 9 starts again
  // at 0.
  switch (((i - 1) / 2) % 4) {
    case 0:
      return fmt::format(
          "Step **{0}** works like this:\n\n1. read the *input*\n2. check it\n3. write [the docs](https://example.com/{0})",
          i);
    case 1:
      return fmt::format(
          "Here is the code for {0}:\n\n```ts\nexport function step{0}(x: number): number {{\n  return x * {0};\n}}\n```\n"
          "See /home/user/project/step{0}.ts for more.",
          i);
    case 2:
      return fmt::format("| name | value |\n|---|---|\n| step | {0} |\n| done | ~~no~~ yes |\n\n> quoted note {0}", i);
    default:
      return fmt::format("Plain answer {0} with `inline code` and a link to https://example.org/{0}.", i);
  }
}

json chat_history_entries() {
  json entries = json::array();
  for (int i = 0; i < kChatMessages; ++i) {
    // The cast comes before the multiplication, which would overflow a 32-bit int from i = 35,792
    // on.
    entries.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                       {"content", json::array({{{"type", "text"}, {"text", chat_message_text(i)}}})},
                       {"timestamp", kFirstMessageMs + static_cast<std::int64_t>(i) * 60'000}});
  }
  return entries;
}

std::string chat_static_page() {
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Mossling</title>\n<style>\n"
      "body { margin: 0; font: 14px/1.6 sans-serif; color: #18181b; }\n"
      "main { display: flex; flex-direction: column; gap: 16px; height: 100vh; box-sizing: border-box; "
      "overflow-y: auto; padding: 16px; }\n"
      "p { max-width: 90%; margin: 0; padding: 10px 16px; border-radius: 16px; white-space: pre-wrap; "
      "background: #f4f4f5; }\n"
      "p.user { align-self: flex-end; background: #18181b; color: #fff; }\n"
      "</style>\n</head>\n<body>\n<main>\n";
  for (int i = 0; i < kChatMessages; ++i) {
    // The Markdown stays unrendered; pre-wrap in the style keeps its line breaks visible.
    page += fmt::format("<p class=\"{}\">{}</p>\n", i % 2 == 0 ? "user" : "assistant",
                        escape_html(chat_message_text(i)));
  }
  page += "</main>\n</body>\n</html>\n";
  return page;
}

// Adds whole sections until the target is reached, so the result runs past it by part of a section
// plus kReplyEnd. A different first gives different text of the same shape.
std::string markdown_reply(std::size_t bytes, int first) {
  std::string reply;
  for (int i = first; reply.size() < bytes; ++i) {
    reply += fmt::format(
        "## Step {0}\n\n"
        "Step **{0}** reads the *input*, checks it with `check_{0}()` and writes [the docs](https://example.com/{0}); "
        "see /home/user/project/step{0}.ts for the details.\n\n"
        "- read the input of step {0}\n- check it twice\n  - once for size\n  - once for shape\n- write the result\n\n"
        "1. open file {0}\n2. read **all** of it\n3. close it\n\n"
        "| name | value | state |\n|---|---|---|\n| step | {0} | ~~no~~ yes |\n| size | {1} | fine |\n\n"
        "```ts\nexport function step{0}(x: number): number {{\n  const y = x * {0};\n  return y + 1;\n}}\n```\n\n"
        "> Note {0}: keep the steps short.\n\n",
        i, i * 3);
  }
  return reply + kReplyEnd;
}

// One fence stays open across all the lines and closes just before kReplyEnd.
std::string code_fence_reply(std::size_t bytes, int first) {
  std::string reply = "Here is the whole file:\n\n```ts\n";
  for (int i = first; reply.size() < bytes; ++i) {
    reply += fmt::format("export const value{0} = compute({0}, \"text {0}\", [{0}, {1}]);\n", i, i * 7);
  }
  return reply + "```\n\n" + kReplyEnd;
}

// line_bytes counts the newline and must be at least 1, because the padding width is line_bytes -
// 1.
std::string output_reply(std::size_t bytes, std::size_t line_bytes) {
  std::string reply;
  reply.reserve(bytes + line_bytes);
  // Stops before the target: with bytes = 100 and line_bytes = 10 it writes nine lines, 90 bytes.
  for (int i = 1; reply.size() + line_bytes < bytes; ++i) {
    std::string label = fmt::format("output line {}", i);
    if (label.size() >= line_bytes) label = std::to_string(i);
    reply += fmt::format("{:<{}}\n", label, line_bytes - 1);
  }
  return reply + kReplyEnd;
}

std::string log_fence_reply(std::size_t bytes) {
  std::string reply = "Here is the log:\n\n```\n";
  for (int i = 1; reply.size() < bytes; ++i) {
    reply += fmt::format("2026-01-01 12:{:02}:{:02} [{}]: step {} of the job done\n", i / 60 % 60, i % 60,
                         i % 7 == 0 ? "WARN" : "INFO", i);
  }
  return reply + "```\n\n" + kReplyEnd;
}

std::string one_line_data_reply(std::size_t bytes) {
  std::string reply = "Here is the data:\n[";
  reply.reserve(bytes + 64);
  for (int i = 0; reply.size() < bytes; ++i) {
    // The comma goes before each record but the first, which keeps the array valid JSON wherever
    // the loop stops.
    reply += fmt::format(R"({}{{"id":{},"name":"item {}","tags":["a","b"],"ok":{}}})", i == 0 ? "" : ",", i, i,
                         i % 2 == 0 ? "true" : "false");
  }
  return reply + "]\n" + kReplyEnd;
}

// The repeated piece is 20 characters, a multiple of four, so the joined run stays well-formed
// base64 without padding.
std::string one_line_base64_reply(std::size_t bytes) {
  std::string reply = "Here is the data:\n{\"data\":\"";
  reply.reserve(bytes + 64);
  while (reply.size() < bytes) reply += "QUJDREVGR0hJSktMTU5P";
  return reply + "\"}\n" + kReplyEnd;
}

// Every fifth step refers to [the guide], whose definition comes only after the last step, so a
// streamed reply cannot resolve those links until its end.
std::string linked_reply(std::size_t bytes) {
  std::string reply;
  for (int i = 1; reply.size() < bytes; ++i) {
    reply += fmt::format(
        "## Step {0}\n\n"
        "Step **{0}** reads the *input* and checks it with `check_{0}()`{1}.\n\n"
        "- read the input of step {0}\n- check it twice\n- write the result\n\n"
        "```ts\nexport function step{0}(x: number): number {{\n  return x * {0};\n}}\n```\n\n",
        i, i % 5 == 0 ? "; [the guide] says why" : "");
  }
  return reply + "[the guide]: https://example.com/guide\n\n" + kReplyEnd;
}

}  // namespace mossling::window_bench
