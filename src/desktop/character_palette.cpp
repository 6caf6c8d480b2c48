/*
 * Asks the window for its palette if one exists, and succeeds either way.
 */
#include "desktop/character_palette.hpp"

namespace mossling::commands {

Result<void> show_emoji_picker(CommandContext& ctx) {
  if (std::shared_ptr<WindowServices> services = ctx.app().window_services()) services->show_character_palette();
  return {};
}

}  // namespace mossling::commands
