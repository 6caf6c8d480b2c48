#pragma once
// The chat of the window benchmark's chat case: the same mixed messages the
// interface's Chromium tests use (prose, lists, code, tables, links), as the
// gateway's history entries and as a static page; and the replies the
// benchmarks stream, draw and parse.
#include <cstddef>
#include <string>

#include "core/json.hpp"

namespace mossling::window_bench {

inline constexpr int kChatMessages = 1000;

// Message i of the chat: a question for even i, an answer for odd i.
std::string chat_message_text(int i);

// The history entries to post to the stand-in gateway, oldest first.
json chat_history_entries();

// The same messages as a page of static HTML (no script).
std::string chat_static_page();

// The last words of every reply below: they show once the whole reply does.
inline constexpr const char* kReplyEnd = "That is the whole reply.";

// A Markdown reply of about `bytes` bytes as a model writes one: headings,
// prose with inline marks, links and a path, lists, a table, code and a
// quote, section after section (numbered from `first`, so that replies from
// other numbers share no block); it ends with kReplyEnd.
std::string markdown_reply(std::size_t bytes, int first = 1);

// A reply that is one fenced code block of about `bytes` bytes.
std::string code_fence_reply(std::size_t bytes, int first = 1);

// Long output as an agent passes it on: about `bytes` bytes in lines of
// `line_bytes` (the line break included), with no blank line; the last line
// is kReplyEnd.
std::string output_reply(std::size_t bytes, std::size_t line_bytes);

// A log of about `bytes` bytes inside one fence, each line with a level in
// brackets and a colon ("[INFO]:"), then kReplyEnd after the fence.
std::string log_fence_reply(std::size_t bytes);

// Data as a tool prints it: a line saying what it is, then about `bytes`
// bytes of JSON on one line, then kReplyEnd on a line of its own.
std::string one_line_data_reply(std::size_t bytes);
// A reply whose data is one line of base64 of about `bytes` bytes, with no blank in it.
std::string one_line_base64_reply(std::size_t bytes);

// markdown_reply's sections with a link by reference ("[the guide]") in
// every fifth one, the definition at the end, then kReplyEnd.
std::string linked_reply(std::size_t bytes);

}  // namespace mossling::window_bench
