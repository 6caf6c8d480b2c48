#pragma once
// Choosing files to attach to a chat message in the system's file-open
// panel. The panel lives on the main thread; the command's worker hands it
// over and waits for the one answer.
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// The chosen paths in the panel's order; [] when the user cancelled. Blocks
// the calling thread (never the main thread) until the panel closes.
Result<std::vector<std::string>> pick_chat_files(const std::shared_ptr<AppHandle>& app);

namespace commands {
Result<json> pick_chat_files(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
