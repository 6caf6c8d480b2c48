/*
 * Hands the page's four log texts to the application log and answers without a value.
 */
#include "app/logging_commands.hpp"

#include "core/log.hpp"

namespace mossling::commands {

Result<void> write_log(CommandContext& ctx) {
  write_log_line(ctx.text("level"), ctx.text("service"), ctx.text("location"),
                 ctx.text("message"));
  return {};
}

}  // namespace mossling::commands
