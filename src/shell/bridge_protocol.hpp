#pragma once
// What travels between the page's bridge script and the window, as plain
// data: the requests the page posts (one JSON text each), the answer text the
// page turns back into a resolved or rejected promise, and the script that
// hands a batch of events to the page's listeners.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

namespace bridge {

struct Invoke {
  std::string command;
  json args;
};
struct Listen {
  std::string event;
};
struct Unlisten {
  std::string event;
};
// A shell operation (window, application, process) by its name.
struct ShellOp {
  std::string op;
  json args;
};
// A piece of a message too long to send at once: the page sends the pieces one
// after another, each after the answer to the one before, so that the window
// takes other calls between them; the last one's answer is the call's.
struct Part {
  std::uint64_t id;
  bool last;
  std::string text;
};

using Request = std::variant<Invoke, Listen, Unlisten, ShellOp, Part>;

// The longest message the page may post. Above the largest call there is (a
// pasted 10 MiB file as base64, with its envelope); anything longer is refused
// unread, so no call can hold the window's thread for seconds of parsing.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// Messages longer than this are parsed away from the window's thread.
inline constexpr std::size_t kLargeMessageBytes = 256 * 1024;

// The page sends a message longer than this many characters in parts of it.
inline constexpr std::size_t kPartChars = 128 * 1024;

// Parses one posted message; refuses it unless it carries `token`, the
// secret of the bridge script the window injected into the top frame.
// Error for a message over kMaxMessageBytes: "bridge message of {} bytes
// refused: a call may carry at most {} bytes".
Result<Request> parse_request(std::string_view message, std::string_view token);

// The answer as the page receives it: "1" + JSON for a value, "0" + the error
// text for a rejection (the page rejects with that plain text).
std::string resolved_text(std::string_view json_text);
std::string rejected_text(std::string_view error);

// One event on its way to the page: its name and payload as JSON text.
struct Event {
  std::string name;
  std::string payload_json;
};

// What the page's listeners get, in order: `events` as one JSON array of
// [name, payload] pairs, read by kDeliveryBody.
std::string delivery_json(const std::vector<Event>& events);

// The body of the function that hands a delivery (its argument `events`, the
// JSON text above) to the page. It is the same text every time: a script
// holding the events themselves would be one more program for the engine,
// which keeps the recent ones with their text, megabytes of a fast reply.
inline constexpr const char* kDeliveryBody = "window.__MOSSLING_DELIVER__(JSON.parse(events));";

// The bridge script, injected at document start into the top frame only.
std::string page_script(std::string_view token, std::string_view app_version, std::string_view auth_url);

// 32 random bytes as hex, for the bridge script's token.
std::string new_token();

}  // namespace bridge
}  // namespace mossling
