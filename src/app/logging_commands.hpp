#pragma once
// write_log: the page's own lines in the application's JSON log.
#include "app/command.hpp"

namespace mossling::commands {

// Writes level, service, location and message unchanged (the level is not
// checked, so the page's "DEBUG" passes through) and answers null.
Result<void> write_log(CommandContext& ctx);

}  // namespace mossling::commands
