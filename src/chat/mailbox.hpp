#pragma once
// The inter-agent mailbox, read through the mailbox skill's own program
// (~/.tidewell/skills/mailbox/mailbox): its threads, one thread's messages,
// and closing a thread. Anything but a clean answer from the program reads
// as "nothing": an empty list, or false; but an answer larger than
// kMaxMailboxAnswer is an error that says so, never an empty list.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// The most of the program's answer that is read (a thread of thousands of
// long messages fits many times over).
inline constexpr std::size_t kMaxMailboxAnswer = 64 * 1024 * 1024;

struct MailboxThread {
  std::string id;
  std::string from_agent;
  std::string to_agent;
  std::optional<std::string> topic;
  std::string session_key;
  std::string status;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

struct MailboxMessage {
  std::string role;
  std::string text;
};

ordered_json to_json(const MailboxThread& thread);
ordered_json to_json(const MailboxMessage& message);

// The program's output read whole: one strict JSON array (after trimming)
// whose elements are records, as objects or as arrays of the values in
// field order. A key the record names may occur once per object; other keys
// are ignored. Texts are strings, times whole numbers from 0 to 2^64-1,
// topic a string, null or missing. Any fault fails the whole output.
Result<std::vector<MailboxThread>> parse_mailbox_threads(std::string_view output);
Result<std::vector<MailboxMessage>> parse_mailbox_messages(std::string_view output);

// Letters and digits of any script, "-" and "_"; not starting with "-"
// (the program would take it for an option). The empty id passes.
bool is_valid_thread_id(std::string_view id);

namespace commands {
Result<ordered_json> list_mailbox_threads(CommandContext& ctx);
Result<ordered_json> get_mailbox_thread_history(CommandContext& ctx);
Result<json> close_mailbox_thread(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
