#pragma once
// The chat of the window benchmark's chat case: the same mixed messages the
// interface's Chromium tests use (prose, lists, code, tables, links), as the
// gateway's history entries and as a static page, and the reply streamed.
#include <string>

#include "core/json.hpp"

namespace mossling::window_bench {

inline constexpr int kChatMessages = 1000;
inline constexpr int kStreamDeltas = 600;

// Message i of the chat: a question for even i, an answer for odd i.
std::string chat_message_text(int i);

// The history entries to post to the stand-in gateway, oldest first.
json chat_history_entries();

// The same messages as a page of static HTML (no script).
std::string chat_static_page();

// The streamed reply: kStreamDeltas words of six characters, one per delta.
std::string stream_reply();
// Its last word, which shows once the whole reply does.
std::string stream_last_word();

}  // namespace mossling::window_bench
