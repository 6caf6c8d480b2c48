#pragma once
// The window benchmark's chat case: the dashboard with a chat of 1,000
// messages from the stand-in gateway.
#include <filesystem>

namespace mossling::window_bench {

// Memory of the whole program showing the chat against a bare WebKitGTK
// window showing the same messages as static HTML; a Markdown reply streamed
// at 200 deltas a second in the real window (the longest the page's main
// thread was held, and the last delta after the final); a long reply in the
// history (how soon it shows); and long replies streamed in chats of their
// own (chat_streams.hpp). Prints its figures; 0 on success.
int chat_case(int rounds, const std::filesystem::path& scratch);

}  // namespace mossling::window_bench
