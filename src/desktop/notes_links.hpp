#pragma once
// Links to notes of the Notes application: an AppleScript program per note,
// run by osascript. Where no osascript exists the commands answer their
// start failure and the chat shows the link without a title.
#include <string>
#include <string_view>
#include <variant>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

inline constexpr std::string_view kCoreDataPrefix = "x-coredata://";
inline constexpr std::string_view kShortNotePrefix = "applenotes://note/";

// A note identifier, recognised and checked.
struct CoreDataNoteId {
  std::string uri;  // the whole identifier
};
struct ShortNoteId {
  std::string key;  // what follows the (repeated) short prefix
};
enum class NoteIdError { unrecognised, bad_core_data_character, bad_short_key };
using ParsedNoteId = std::variant<CoreDataNoteId, ShortNoteId, NoteIdError>;

ParsedNoteId parse_note_id(std::string_view note_id);

// The scripts, lines joined by "\n" without a final one.
std::string open_note_script(const CoreDataNoteId& id);
std::string open_note_script(const ShortNoteId& id);
std::string note_title_script(const CoreDataNoteId& id);
std::string note_title_script(const ShortNoteId& id);

CommandResult open_apple_note(std::string_view note_id);
CommandResult get_apple_note_title(std::string_view note_id);

namespace commands {
Result<ordered_json> open_apple_note(CommandContext& ctx);
Result<ordered_json> get_apple_note_title(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
