/*
 * Turns a member's label and its naming rules into option and flag names. Rules that carry their
 * own text pass it on unchanged, while derived long names decode the label into code points, mark
 * word starts with a dash and lower the letters. Short names taken from the label are cut by
 * grapheme instead, so an accent stays with its letter.
 */
#include "flagwright/name_specification.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "graphemes.hpp"

namespace flagwright::detail {

namespace {

std::vector<UChar32> scalars_of(std::string_view text) {
  std::vector<UChar32> scalars;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes; U+FFFD stands in for them, so bad input
    // still yields a scalar instead of failing.
    scalars.push_back(c < 0 ? 0xFFFD : c);
  }
  return scalars;
}

bool is_upper(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}
bool is_lower(UChar32 c) { return u_charType(c) == U_LOWERCASE_LETTER; }
bool is_digit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }
bool is_separator(UChar32 c) { return c == '-' || c == '_' || c == ' '; }

// Full lower-case mapping of one scalar (it may give several, "İ" -> "i̇").
void append_lowered(std::string& out, UChar32 c) {
  icu::UnicodeString(c).toLower(icu::Locale::getRoot()).toUTF8String(out);
}

// Adds nothing at the start or after another dash, so "a--b" and "a_-b" both give "a-b".
void append_dash(std::string& out) {
  if (!out.empty() && out.back() != '-') out.push_back('-');
}

// Whether an uppercase scalar at `i` starts a new word: after a lowercase
// letter or digit ("jsonOutput", "version2Name"), or as the last capital of an
// acronym that a lowercase letter follows ("XMLParser").
bool starts_word(const std::vector<UChar32>& scalars, std::size_t i) {
  if (i == 0) return false;
  const UChar32 previous = scalars[i - 1];
  if (is_lower(previous) || is_digit(previous)) return true;
  // In "parseJSON" the J follows a lowercase letter and starts a word, but S, O and N do not,
  // giving "parse-json".
  return is_upper(previous) && i + 1 < scalars.size() && is_lower(scalars[i + 1]);
}

}  // namespace

std::string sanitized_label(std::string_view member_name) {
  if (member_name.starts_with('_')) member_name.remove_prefix(1);
  return std::string(member_name);
}

std::string normalized_long_name(std::string_view label) {
  const std::vector<UChar32> scalars = scalars_of(label);
  std::string result;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const UChar32 c = scalars[i];
    if (is_separator(c)) {
      append_dash(result);
    } else if (is_upper(c)) {
      if (starts_word(scalars, i)) append_dash(result);
      append_lowered(result, c);
    } else if (is_digit(c)) {
      icu::UnicodeString(c).toUTF8String(result);
    } else {
      append_lowered(result, c);
    }
  }
  // A trailing separator leaves a dash to trim, as in "name_". A label that is empty or all
  // separators leaves nothing, and without the early return `substr` would throw.
  const std::size_t first = result.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return result.substr(first, result.find_last_not_of('-') - first + 1);
}

std::vector<FlagwrightName> names_for(const std::vector<NameSpecification>& rules,
                                      std::string_view label) {
  using Kind = NameSpecification::Kind;
  std::vector<FlagwrightName> names;
  for (const NameSpecification& rule : rules) {
    switch (rule.kind) {
      case Kind::short_:
      case Kind::customShort:
        names.push_back(FlagwrightName::short_(rule.text));
        break;
      case Kind::longName:
      case Kind::customLong:
        names.push_back(FlagwrightName::long_(rule.text));
        break;
      case Kind::automatic:
        names.push_back(FlagwrightName::long_(normalized_long_name(label)));
        break;
      case Kind::shortAndLong: {
        const std::vector<std::string_view> characters = split_graphemes(label);
        // An empty label falls back to "x". The character keeps its case: "Output" gives the short
        // name "O" and the long name "output".
        names.push_back(FlagwrightName::short_(characters.empty() ? "x" : std::string(characters.front())));
        names.push_back(FlagwrightName::long_(normalized_long_name(label)));
        break;
      }
    }
  }
  return names;
}

}  // namespace flagwright::detail
