/*
 * Turns a command's record, or an error text, into the answer its caller receives. Both routes
 * build the same JSON object: one hands it back to a handler, the other serializes it and settles
 * the responder, rejecting when serialization fails. The text helpers below build quoted shell
 * words.
 */
#include "app/command_result.hpp"

#include <utility>

namespace mossling {

ordered_json command_result_json(const CommandResult& result) {
  ordered_json j = ordered_json::object();
  j["command"] = result.command;
  j["output"] = result.output;
  j["exit_code"] = result.exit_code;
  return j;
}

Result<std::string> serialize_command_result(CommandResult result) {
  return to_compact_json(command_result_json(result));
}

Result<ordered_json> command_result_value(Result<CommandResult> outcome) {
  if (!outcome) return Err(outcome.error());
  return command_result_json(outcome.value());
}

void respond_command_result(Responder& responder, Result<CommandResult> outcome) {
  if (!outcome) {
    responder.reject(outcome.error());
    return;
  }
  Result<std::string> text = serialize_command_result(std::move(outcome).value());
  if (!text) {
    responder.reject(text.error());
    return;
  }
  responder.answer(Answer::resolved(std::move(text).value()));
}

std::string replace_text(std::string_view text, char pattern, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, and inserted text is not searched again, so a replacement may itself
  // contain `pattern`, as single_quote's does.
  for (char c : text) {
    if (c == pattern) out += replacement;
    else out += c;
  }
  return out;
}

std::string single_quote(std::string_view text) {
  std::string out = "'";
  out += replace_text(text, '\'', "'\\''");
  out += '\'';
  return out;
}

}  // namespace mossling
