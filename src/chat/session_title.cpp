#include "chat/session_title.hpp"

#include <array>
#include <optional>

#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::string_view kNewTopic = "New Topic";
constexpr std::size_t kMaxTitleBytes = 40;

constexpr std::array<std::string_view, 20> kFillers = {
    "hey ",     "hi ",        "hello ",     "hey, ",        "hi, ",
    "hello, ",  "can you ",   "could you ", "would you ",   "will you ",
    "please ",  "plz ",       "pls ",       "i need to ",   "i want to ",
    "i'd like to ", "i need ", "i want ",   "help me ",     "help with ",
};

// How many bytes of `text` make up `phrase` when each of its characters is
// lower-cased on its own; nothing when they do not. Comparing character by
// character keeps the cut on a character boundary even where lower-casing
// changes the length (KELVIN SIGN, three bytes, lower-cases to "k").
std::optional<std::size_t> filler_length(std::string_view text, std::string_view phrase) {
  std::size_t matched = 0;  // bytes of the phrase matched so far
  for (auto it = Utf8Chars(text).begin(), end = Utf8Chars(text).end(); it != end; ++it) {
    if (matched == phrase.size()) return it.offset();
    std::string one;
    append_utf8(one, *it);
    std::string lower = to_lower_full(one);
    if (phrase.substr(matched, lower.size()) != lower) return std::nullopt;
    matched += lower.size();
  }
  if (matched == phrase.size()) return text.size();
  return std::nullopt;
}

std::string_view strip_fillers(std::string_view text) {
  for (;;) {
    std::optional<std::size_t> cut;
    for (std::string_view phrase : kFillers) {
      cut = filler_length(text, phrase);
      if (cut) break;
    }
    if (!cut) return text;
    text.remove_prefix(*cut);
  }
}

std::string capitalised(std::string_view word) {
  auto first = Utf8Chars(word).begin();
  const std::size_t first_size = first.size();
  std::string out = to_upper_full(word.substr(0, first_size));
  out += to_lower_full(word.substr(first_size));
  return out;
}

bool is_sentence_end(char32_t c) { return c == '.' || c == '?' || c == '!' || c == '\n'; }

// The words of the text's first sentence, each capitalised, joined by single
// blanks; read only as far as a title can show them: once the words make
// more than the longest title, or a word has this many characters (each
// takes a byte at least), nothing further can change the title.
constexpr std::size_t kWordChars = 64;

std::string capitalise_first_sentence(std::string_view text) {
  std::string out;
  auto it = Utf8Chars(text).begin();
  const auto end = Utf8Chars(text).end();
  while (out.size() <= kMaxTitleBytes) {
    while (it != end && !is_sentence_end(*it) && is_unicode_white_space(*it)) ++it;
    if (it == end || is_sentence_end(*it)) break;
    const std::size_t start = it.offset();
    for (std::size_t chars = 0; it != end && chars < kWordChars && !is_sentence_end(*it) &&
                                !is_unicode_white_space(*it);
         ++chars)
      ++it;
    if (!out.empty()) out += ' ';
    out += capitalised(text.substr(start, it.offset() - start));
  }
  return out;
}

}  // namespace

std::string generate_session_title(std::string_view first_message) {
  std::string_view text = trim_unicode_ws(first_message);
  if (text.empty()) return std::string(kNewTopic);
  std::string title = capitalise_first_sentence(strip_fillers(text));
  if (title.empty()) return std::string(kNewTopic);
  if (title.size() <= kMaxTitleBytes) return title;
  std::string_view head = truncate_utf8_bytes(title, kMaxTitleBytes);
  std::size_t blank = head.rfind(' ');
  if (blank != std::string_view::npos) head = head.substr(0, blank);
  return std::string(head);
}

namespace commands {

Result<json> generate_session_title(CommandContext& ctx) {
  // firstReply is required by the call but plays no part in the title.
  return json(mossling::generate_session_title(ctx.text("firstMessage")));
}

}  // namespace commands

}  // namespace mossling
