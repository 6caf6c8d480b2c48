#pragma once
// A short title for a new chat session, made locally from the user's first
// message: greetings and polite lead-ins stripped, the first sentence kept,
// every word capitalised, at most 40 bytes ending at a word.
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

std::string generate_session_title(std::string_view first_message);

namespace commands {
Result<json> generate_session_title(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
