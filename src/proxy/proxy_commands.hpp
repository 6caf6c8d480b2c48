#pragma once
// Starting, stopping and asking after the proxy server, from the page and at
// start-up. A recorded server whose task has ended counts as not running.
#include <memory>

#include "app/app_handle.hpp"
#include "app/command.hpp"

namespace mossling {

// The start-up task: starts the proxy server on its port and records it.
// Everything it has to say goes to standard error.
void proxy_auto_start(std::shared_ptr<AppHandle> app);

namespace commands {
Result<ordered_json> start_proxy_server(CommandContext& ctx);
Result<ordered_json> stop_proxy_server(CommandContext& ctx);
Result<ordered_json> get_proxy_port(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
