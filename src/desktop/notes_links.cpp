/*
 * Opens an Apple note or fetches its title by running AppleScript through osascript. An identifier
 * first goes through parse_note_id, which sorts it into a Core Data URI, a short key or an error;
 * the type found picks the script overload, and run_script's outcome becomes a CommandResult. The
 * script builders paste identifiers into quoted literals without escaping, so they depend on the
 * character checks made in parsing.
 */
#include "desktop/notes_links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "core/ascii.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "desktop/program_run.hpp"

namespace mossling {
namespace {

// Neither the double quote nor the backslash may be added here: either would change the
// AppleScript literal the URI is pasted into.
bool core_data_char(char c) {
  return is_ascii_alnum(c) || c == ':' || c == '/' || c == '-' || c == '.' || c == '_' || c == ' ';
}

std::string join_lines(std::initializer_list<std::string> lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

// What osascript gave, both outputs decoded and trimmed.
struct ScriptRun {
  ProgramRun run;
  std::string out;
  std::string err;
};

ScriptRun run_script(std::string script) {
  ScriptRun r{run_program({"osascript", "-e", std::move(script)}, timing().notes_script_limit), {}, {}};
  // A timeout gets its own error text here, because open_apple_note puts run.error into its
  // answer.
  if (r.run.outcome == ProgramRun::Outcome::timed_out)
    r.run.error = fmt::format("no answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(
                                                            timing().notes_script_limit).count());
  // Trimming also drops the newline osascript prints after a result; the comparison with "not
  // found" needs that.
  r.out = std::string(trim_unicode_ws(utf8_lossy(r.run.out)));
  r.err = std::string(trim_unicode_ws(utf8_lossy(r.run.err)));
  return r;
}

// What an invalid identifier is answered with; an unrecognised one differs
// per command.
std::string invalid_id_text(NoteIdError error, std::string_view unrecognised) {
  switch (error) {
    case NoteIdError::bad_core_data_character:
      return "Invalid characters in note ID.";
    case NoteIdError::bad_short_key:
      return "Invalid note ID.";
    case NoteIdError::unrecognised:
      break;
  }
  return std::string(unrecognised);
}

}  // namespace

ParsedNoteId parse_note_id(std::string_view id) {
  if (id.starts_with(kCoreDataPrefix)) {
    // Bytes outside ASCII fail the test too: no UTF-8 byte is ASCII.
    if (!std::all_of(id.begin(), id.end(), core_data_char)) return NoteIdError::bad_core_data_character;
    return CoreDataNoteId{std::string(id)};
  }
  if (!id.starts_with(kShortNotePrefix)) return NoteIdError::unrecognised;
  // A link may carry the prefix more than once; all leading copies go, so prefix, prefix, "p12"
  // yields the key "p12".
  std::string_view key = id;
  while (key.starts_with(kShortNotePrefix)) key.remove_prefix(kShortNotePrefix.size());
  if (!std::all_of(key.begin(), key.end(), is_ascii_alnum)) return NoteIdError::bad_short_key;
  return ShortNoteId{std::string(key)};
}

std::string open_note_script(const CoreDataNoteId& id) {
  return join_lines({
      "tell application \"Notes\"",
      fmt::format("  show note id \"{}\"", id.uri),
      "  activate",
      "end tell",
  });
}

// A short key lacks the rest of the URI, so the notes are searched one by one. The "/ICNote/"
// before the key makes the match whole: "p12" does not find a note ending in "/ICNote/p112".
std::string open_note_script(const ShortNoteId& id) {
  return join_lines({
      "tell application \"Notes\"",
      "  set allNotes to every note",
      "  repeat with n in allNotes",
      fmt::format("    if (id of n) ends with \"/ICNote/{}\" then", id.key),
      "      show n",
      "      activate",
      "      return id of n",
      "    end if",
      "  end repeat",
      "  return \"not found\"",
      "end tell",
  });
}

std::string note_title_script(const CoreDataNoteId& id) {
  return join_lines({
      "tell application \"Notes\"",
      fmt::format("  return name of note id \"{}\"", id.uri),
      "end tell",
  });
}

std::string note_title_script(const ShortNoteId& id) {
  return join_lines({
      "tell application \"Notes\"",
      "  repeat with n in every note",
      fmt::format("    if (id of n) ends with \"/ICNote/{}\" then", id.key),
      "      return name of n",
      "    end if",
      "  end repeat",
      "  return \"\"",
      "end tell",
  });
}

CommandResult open_apple_note(std::string_view note_id) {
  const std::string command = "open_apple_note";
  ParsedNoteId parsed = parse_note_id(note_id);
  if (const auto* error = std::get_if<NoteIdError>(&parsed))
    return {command, invalid_id_text(*error, "Invalid note ID: expected x-coredata:// URI or applenotes://note/pNNN."),
            1};
  // With the error case returned above, a null pointer here means a short key, so std::get below
  // finds its type.
  const auto* core_data = std::get_if<CoreDataNoteId>(&parsed);
  ScriptRun r =
      run_script(core_data ? open_note_script(*core_data) : open_note_script(std::get<ShortNoteId>(parsed)));
  // Must come before the status is dereferenced below, which is done only for a script that ran to
  // its exit.
  if (r.run.outcome != ProgramRun::Outcome::exited)
    return {command, fmt::format("Failed to run AppleScript: {}", r.run.error), 1};
  // The search script ends normally when no note matches, so this text is the only sign of it and
  // is turned into exit code 1 here.
  if (r.out == "not found") return {command, fmt::format("Note not found: {}", note_id), 1};
  // Error output follows the normal output with no separator; a script error thus reaches the
  // caller along with the exit code.
  return {command, r.err.empty() ? r.out : r.out + r.err, exit_code_or_minus_one(*r.run.status)};
}

CommandResult get_apple_note_title(std::string_view note_id) {
  const std::string command = "get_apple_note_title";
  ParsedNoteId parsed = parse_note_id(note_id);
  // An unrecognised link simply has no title.
  if (const auto* error = std::get_if<NoteIdError>(&parsed)) return {command, invalid_id_text(*error, ""), 1};
  const auto* core_data = std::get_if<CoreDataNoteId>(&parsed);
  ScriptRun r =
      run_script(core_data ? note_title_script(*core_data) : note_title_script(std::get<ShortNoteId>(parsed)));
  // Unlike open_apple_note, this drops the reason: a title that could not be fetched answers only
  // with code 1.
  if (r.run.outcome != ProgramRun::Outcome::exited) return {command, "", 1};
  // The output is not compared with "not found", so a note with that very title is still answered
  // correctly.
  return {command, r.out, exit_code_or_minus_one(*r.run.status)};
}

namespace commands {

Result<ordered_json> open_apple_note(CommandContext& ctx) {
  // The qualifier is needed: inside commands the plain name means this wrapper, which takes a
  // CommandContext.
  return command_result_json(mossling::open_apple_note(ctx.text("noteId")));
}

Result<ordered_json> get_apple_note_title(CommandContext& ctx) {
  return command_result_json(mossling::get_apple_note_title(ctx.text("noteId")));
}

}  // namespace commands

}  // namespace mossling
