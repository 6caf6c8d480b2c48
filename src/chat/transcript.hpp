#pragma once
// Reading the gateway's transcripts: JSON Lines, one message (or header,
// tool result, ...) per line. These helpers turn one line into what the
// session list and the chat history show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

// Opens a transcript for reading. Only a regular file is a transcript: a FIFO, a
// device or a folder (which would block or never end) gives no descriptor, as a
// missing file does. Never waits for a writer.
UniqueFd open_transcript_file(const std::string& path);

// How readers that go through whole transcripts parse each line. Both answer
// the same for every line: partial reads each line with a validating parser
// that builds no tree, whole_line builds the full tree of each line and is kept
// as the reference.
enum class LineParse { partial, whole_line };

// What one transcript line holds for a reader.
struct MessageParts {
  std::optional<std::string> role;
  std::optional<std::string> text;
  // Data URLs ("data:<type>;base64,<data>") or addresses as written.
  std::vector<std::string> images;
};

// One raw line (without its line feed) as a JSON object: nothing when it is
// not valid UTF-8, blank after trimming, not strict JSON or not an object.
std::optional<json> parse_transcript_line(std::string_view raw_line);

// A line's kind is `type`, or `kind` when there is no `type` key. A message
// line is not of kind "session" and either of kind "message" or carrying a
// `message` key.
bool is_message_line(const json& line);

// The role, text and images of one line (object or not); never fails.
MessageParts extract_message_parts(const json& line);

// A text as it is; the text pieces of an array joined with "\n" (nothing when
// they add up to ""); nothing for any other value.
std::optional<std::string> content_text(const json& value);

// Trimmed; past 100 characters, the first 100 followed by "...".
std::string shorten_preview(std::string_view text);

// The text without the block a channel puts before a user's words: metadata
// closed by a code fence, then a bracketed time stamp ("[2026-03-01T09:05Z] ").
std::string strip_user_preamble(std::string_view text);

// The line's time in milliseconds: its integer `timestamp` when > 0, else
// `message.timestamp` as a number (truncated, saturated, NaN as 0) when > 0;
// values below 1e12 are seconds.
std::optional<std::uint64_t> message_timestamp_ms(const json& line);

}  // namespace mossling
