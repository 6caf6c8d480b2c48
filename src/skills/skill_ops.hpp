#pragma once
// What every skill operation shares: its three events to the interface and
// the check that guards every path built from a skill name. (The running
// install script's slot is SkillProcessHandle in app/managed_state.hpp.)
//
// The interface follows one operation at a time and attributes every event
// to the one it started last, so the events carry no name or id. An
// operation that ends normally emits exactly one skill-op-done; one that
// ends in skill-op-error emits no done; a cancelled install emits neither.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

class AppHandle;

// A piece of output for the operation's log pane (a JSON string).
inline constexpr std::string_view kSkillOpOutputEvent = "skill-op-output";
// The operation ended: 0, or the failing script's exit code (a JSON number).
inline constexpr std::string_view kSkillOpDoneEvent = "skill-op-done";
// The operation ended before an exit code existed (a JSON string).
inline constexpr std::string_view kSkillOpErrorEvent = "skill-op-error";

// Emits `text` with one line feed added when it has none at its end, so
// that every piece the log pane gets is a whole line.
void emit_skill_output(AppHandle& app, std::string_view text);
void emit_skill_done(AppHandle& app, std::int32_t exit_code);
void emit_skill_error(AppHandle& app, std::string_view message);

// One or more of A-Z a-z 0-9 - _; anything else (a dot, a slash, a blank,
// a non-ASCII letter, the empty name) gives "Invalid skill name "{}": only
// [a-zA-Z0-9_-] allowed". Call it before building any path from a name.
Result<void> validate_skill_name(std::string_view name);

}  // namespace mossling
