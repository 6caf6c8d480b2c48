#pragma once
// The character palette of the emoji fields: the window opens it over the
// page, and what the user picks goes straight into the page's focused field,
// never through the backend.
#include "app/command.hpp"

namespace mossling::commands {

// Synchronous, on the main thread: opens the palette (again) and answers
// null at once; without a window it does nothing.
Result<void> show_emoji_picker(CommandContext& ctx);

}  // namespace mossling::commands
