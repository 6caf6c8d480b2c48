#include "setup/identity_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// White space as Unicode counts it, and a byte order mark: an editor that
// saves one puts it before the first line's key.
bool is_wide_blank(char32_t c) { return c == U'\uFEFF' || is_unicode_white_space(c); }

std::string_view trim_start_wide_blanks(std::string_view text) {
  while (!text.empty()) {
    DecodedChar d = decode_utf8(text);
    if (!d.valid || !is_wide_blank(d.cp)) break;
    text.remove_prefix(d.size);
  }
  return text;
}

std::string_view trim_wide_blanks(std::string_view text) {
  text = trim_start_wide_blanks(text);
  // Backwards: the last character starts at most three continuation bytes
  // from the end, as in trim_end_unicode_ws.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    DecodedChar d = decode_utf8(text.substr(start));
    if (!d.valid || d.size != text.size() - start || !is_wide_blank(d.cp)) break;
    text.remove_suffix(d.size);
  }
  return text;
}
bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Where the list marker of `text` ends: "-" with or without blanks after it,
// "*" or "+" only with one (a "*" alone begins a bold key).
std::size_t after_list_marker(std::string_view text) {
  if (text.starts_with('-')) return skip_blanks(text, 1);
  if ((text.starts_with('*') || text.starts_with('+')) && text.size() > 1 && is_blank(text[1]))
    return skip_blanks(text, 1);
  return 0;
}

bool same_key(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The lines of `text` without their line feeds; a final line feed ends the
// last line rather than beginning an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A code fence: up to three spaces, then three or more backticks or tildes.
// Its character and length, when `line` is one.
std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < 3 && at < line.size() && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  std::size_t run = 0;
  while (at + run < line.size() && line[at + run] == mark) ++run;
  if (run < 3) return std::nullopt;
  return std::pair{mark, run};
}

// The fence `line` can close: one with nothing after its run but blanks.
std::optional<std::pair<char, std::size_t>> closing_fence_of(std::string_view line) {
  std::optional<std::pair<char, std::size_t>> fence = fence_of(line);
  if (!fence) return std::nullopt;
  const std::size_t end = line.find(fence->first) + fence->second;
  if (!std::all_of(line.begin() + static_cast<std::ptrdiff_t>(end), line.end(),
                   [](char c) { return is_blank(c) || c == '\r'; }))
    return std::nullopt;
  return fence;
}

// Which lines are inside a closed code fence, the fences included: an example
// there ("Name: <yours>") is quoted, not the document's own key line. A fence
// never closed is no fence: the key lines after it stay the document's. One
// pass from the end notes the longest closing run of each character still to
// come, so an opening fence that nothing closes is known without a search.
std::vector<bool> fenced_lines(const std::vector<std::string_view>& lines) {
  const auto slot = [](char mark) { return mark == '`' ? 0 : 1; };
  std::vector<std::array<std::size_t, 2>> longest_after(lines.size() + 1, {0, 0});
  for (std::size_t i = lines.size(); i-- > 0;) {
    longest_after[i] = longest_after[i + 1];
    if (std::optional<std::pair<char, std::size_t>> fence = closing_fence_of(lines[i]))
      longest_after[i][slot(fence->first)] = std::max(longest_after[i][slot(fence->first)], fence->second);
  }
  std::vector<bool> fenced(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::pair<char, std::size_t>> open = fence_of(lines[i]);
    if (!open || longest_after[i + 1][slot(open->first)] < open->second) continue;
    std::size_t end = i + 1;
    for (;; ++end) {
      std::optional<std::pair<char, std::size_t>> close = closing_fence_of(lines[end]);
      if (close && close->first == open->first && close->second >= open->second) break;
    }
    std::fill(fenced.begin() + static_cast<std::ptrdiff_t>(i), fenced.begin() + static_cast<std::ptrdiff_t>(end) + 1,
              true);
    i = end;
  }
  return fenced;
}

// Each line of `text` with its key line, none inside a code fence.
std::vector<std::pair<std::string_view, std::optional<IdentityLine>>> key_lines_of(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  const std::vector<bool> fenced = fenced_lines(lines);
  std::vector<std::pair<std::string_view, std::optional<IdentityLine>>> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.emplace_back(lines[i], fenced[i] ? std::nullopt : identity_line(lines[i]));
  return out;
}

}  // namespace

std::optional<IdentityLine> identity_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view trimmed = trim_start_wide_blanks(line);
  std::size_t at = static_cast<std::size_t>(trimmed.data() - line.data());
  at += after_list_marker(trimmed);
  const bool bold = line.substr(at).starts_with("**");
  if (bold) at += 2;
  const std::size_t key_start = at;
  while (at < line.size() && is_key_char(line[at])) ++at;
  if (at == key_start) return std::nullopt;
  const std::string_view rest = line.substr(at);
  std::string_view tail;
  if (!bold && rest.starts_with(':')) tail = rest.substr(0, 1);
  else if (bold && (rest.starts_with(":**") || rest.starts_with("**:"))) tail = rest.substr(0, 3);
  else return std::nullopt;
  return IdentityLine{line.substr(0, key_start), line.substr(key_start, at - key_start), tail,
                      line.substr(at + tail.size())};
}

std::optional<std::string_view> identity_value(std::string_view raw) {
  const std::string_view value = trim_wide_blanks(raw);
  if (value.empty()) return std::nullopt;
  if (value.size() >= 4 && value.starts_with("_(") && value.ends_with(")_")) return std::nullopt;
  return value;
}

IdentityFields parse_identity_fields(std::string_view text) {
  IdentityFields fields;
  for (const auto& [line, key_line] : key_lines_of(text)) {
    if (!key_line) continue;
    std::optional<std::string_view> value = identity_value(key_line->value);
    if (!value) continue;
    if (same_key(key_line->key, "name")) fields.name = std::string(*value);
    else if (same_key(key_line->key, "emoji")) fields.emoji = std::string(*value);
  }
  return fields;
}

std::string set_identity_entries(std::optional<std::string_view> existing, std::string_view title,
                                 const std::vector<IdentityEntry>& entries) {
  if (!existing || trim_wide_blanks(*existing).empty()) {
    std::string out = fmt::format("# {}\n\n", title);
    for (const auto& [key, value] : entries) out += fmt::format("**{}:** {}\n", key, value);
    return out;
  }
  std::string out;
  std::vector<bool> seen(entries.size(), false);
  for (const auto& [line, key_line] : key_lines_of(*existing)) {
    auto entry = key_line ? std::find_if(entries.begin(), entries.end(),
                                         [&](const IdentityEntry& e) { return same_key(e.first, key_line->key); })
                          : entries.end();
    if (entry == entries.end()) {
      out.append(line).push_back('\n');
      continue;
    }
    seen[static_cast<std::size_t>(entry - entries.begin())] = true;
    // The blanks before a value as they were; one where there was none.
    std::size_t blanks = skip_blanks(key_line->value, 0);
    std::string_view gap = blanks > 0 && blanks < key_line->value.size() ? key_line->value.substr(0, blanks) : " ";
    out += fmt::format("{}{}{}{}{}{}\n", key_line->head, key_line->key, key_line->tail, gap, entry->second,
                       line.ends_with('\r') ? "\r" : "");
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!seen[i]) out += fmt::format("**{}:** {}\n", entries[i].first, entries[i].second);
  return out;
}

}  // namespace mossling
