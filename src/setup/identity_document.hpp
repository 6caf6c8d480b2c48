#pragma once
// The key lines of an agent's IDENTITY.md and USER.md ("**Name:** Kit"): one
// rule for every reader and writer of them. People and the agent itself
// write these documents by hand, so a key line is any of
//   **Name:** Kit     **Name**: Kit     Name: Kit
// with the key in any case, indented or as a list item ("- ", "* ", "+ ").
// A value that is empty or a placeholder "_(…)_" sets nothing. A heading
// ("# Kit"), and a line inside a closed code fence, are never key lines.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossling {

// One key line taken apart: `head` + `key` + `tail` + `value` is the line.
struct IdentityLine {
  std::string_view head;   // blanks and list marker, and "**" before a bold key
  std::string_view key;    // as written ("name", "Name")
  std::string_view tail;   // ":**", "**:" or ":"
  std::string_view value;  // the rest of the line, blanks after the colon included
};

// The key line `line` (without its line feed) is, if it is one.
std::optional<IdentityLine> identity_line(std::string_view line);

// The value of a key line as it counts: trimmed; nothing when it is empty
// or a placeholder "_(…)_".
std::optional<std::string_view> identity_value(std::string_view raw);

struct IdentityFields {
  std::optional<std::string> name;
  std::optional<std::string> emoji;
};

// The name and emoji of an IDENTITY.md; the last value that counts wins.
IdentityFields parse_identity_fields(std::string_view text);

// A key (compared in any case) and the value to set.
using IdentityEntry = std::pair<std::string_view, std::string_view>;

// `existing` with the key lines of `entries` set in place, in the form each
// was written in (every line of a key, when it has several), the keys it
// lacks added at its end as "**Key:** value", and every other line kept as
// it is; the text ends with a line feed. Without a document (or a blank
// one): "# {title}", a blank line and the keys.
std::string set_identity_entries(std::optional<std::string_view> existing, std::string_view title,
                                 const std::vector<IdentityEntry>& entries);

}  // namespace mossling
