#pragma once
// CommandResult: what running one command line (or one file-editing step)
// gives a command, and how commands answer with it.
//
//   Result<ordered_json> check_git(CommandContext&) {
//     return command_result_json(run_shell_with_timeout("git --version", 30));
//   }
//
// A handler whose body may also fail with an error text returns
// command_result_value(outcome); a synchronous handler that holds the
// responder itself uses respond_command_result.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

struct CommandResult {
  // The line as the caller passed it (never the PATH prefix), or a short
  // description of a file operation.
  std::string command;
  // Standard output followed directly by standard error, or a failure text.
  std::string output;
  // The exit status; 1 when the child ended by a signal or the runner failed.
  std::int32_t exit_code = 0;

  bool operator==(const CommandResult&) const = default;
};

// {"command":…,"output":…,"exit_code":N}, keys in that order.
ordered_json command_result_json(const CommandResult& result);

// The compact JSON text; fails when a text is not valid UTF-8.
Result<std::string> serialize_command_result(CommandResult result);

// The value a handler returns for an outcome that is a record or an error
// text: the record's JSON, or the error text (which rejects the call).
Result<ordered_json> command_result_value(Result<CommandResult> outcome);

// Answers a call with the record's JSON (whatever its exit code), or rejects
// it with the error text unchanged, or with the serialisation error.
void respond_command_result(Responder& responder, Result<CommandResult> outcome);

// `text` with every `pattern` replaced by `replacement`.
std::string replace_text(std::string_view text, char pattern, std::string_view replacement);

// One single-quoted shell word holding `text` exactly: 'it'\''s'.
std::string single_quote(std::string_view text);

}  // namespace mossling
