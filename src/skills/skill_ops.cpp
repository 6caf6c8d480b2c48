/*
 * Turns the progress and outcome of a skill operation into JSON events for the interface, and
 * checks a skill name before it becomes part of a path.
 */
#include "skills/skill_ops.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/ascii.hpp"
#include "core/json.hpp"

namespace mossling {

void emit_skill_output(AppHandle& app, std::string_view text) {
  std::string line(text);
  if (!line.ends_with('\n')) line += '\n';
  app.emit(kSkillOpOutputEvent, json(std::move(line)));
}

void emit_skill_done(AppHandle& app, std::int32_t exit_code) {
  app.emit(kSkillOpDoneEvent, json(exit_code));
}

void emit_skill_error(AppHandle& app, std::string_view message) {
  app.emit(kSkillOpErrorEvent, json(std::string(message)));
}

Result<void> validate_skill_name(std::string_view name) {
  auto allowed = [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; };
  // std::all_of is true for an empty range, so the empty name needs its own test.
  if (name.empty() || !std::all_of(name.begin(), name.end(), allowed))
    return Err(fmt::format("Invalid skill name \"{}\": only [a-zA-Z0-9_-] allowed", name));
  return {};
}

}  // namespace mossling
