/*
 * Turns JSON5 text into the program's JSON tree in one forward pass. The length and the UTF-8 are
 * checked first, because the reader decodes characters without testing their validity. A single
 * cursor then moves through mutually recursive readers for values, objects and arrays, each
 * leaving it just past what it consumed. A fault is thrown as a message with a pointer into the
 * text, and the entry point turns that into an error with line and column.
 */
#include "core/json5.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mossling {
namespace {

// Stays inside this code: the reader throws it and parse_json5 catches it. `at` points into the
// text being parsed, so line and column are worked out only when something fails.
struct SyntaxError {
  std::string what;
  const char* at;
};

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_json5_space(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x00A0: case 0x2028: case 0x2029: case 0xFEFF:
      return true;
    default:
      // The ASCII blanks are all listed above, so the Unicode table is asked only about the rest.
      return c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
  }
}

bool is_id_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER: case U_LETTER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_id_part(char32_t c) {
  if (is_id_start(c)) return true;
  if (c < 0x80) return c >= '0' && c <= '9';
  // The zero-width non-joiner and joiner may stand inside a name but not begin one.
  if (c == 0x200C || c == 0x200D) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Gives -1 for anything but a hexadecimal digit, which callers use as their stop signal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over text that is known to be valid UTF-8.
class Reader {
 public:
  // The depth check comes before each container is read, so a deep text costs
  // neither stack nor tree beyond the limit.
  Reader(std::string_view text, std::size_t max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  // Exactly one value may stand in the text, with blanks and comments on either side. Empty text,
  // or text with comments alone, fails in read_value as an unexpected end.
  json read_document() {
    skip_space();
    json value = read_value(0);
    skip_space();
    if (p_ != end_) fail("unexpected character after the value");
    return value;
  }

 private:
  // Reports wherever the cursor stands now, so a caller that has read too far must move it back
  // first.
  [[noreturn]] void fail(std::string what) const { throw SyntaxError{std::move(what), p_}; }
  [[noreturn]] void fail_here() const {
    if (p_ == end_) fail("unexpected end of input");
    DecodedChar d = decode_utf8({p_, static_cast<size_t>(end_ - p_)});
    std::string shown;
    append_utf8(shown, d.cp);
    // Control characters are shown by code point, such as U+0001, since printing them raw would
    // garble the message.
    fail(d.cp < 0x20 ? fmt::format("unexpected character U+{:04X}", static_cast<uint32_t>(d.cp))
                     : fmt::format("unexpected character '{}'", shown));
  }

  DecodedChar peek_char() const { return decode_utf8({p_, static_cast<size_t>(end_ - p_)}); }

  // Blanks and comments may alternate freely. Each turn moves the cursor, returns or throws, so
  // the loop ends; bytes from 0x80 up are the only ones that need decoding.
  void skip_space() {
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') {
        ++p_;
      } else if (c == '/') {
        skip_comment();
      } else if (c >= 0x80) {
        DecodedChar d = peek_char();
        if (!is_json5_space(d.cp)) return;
        p_ += d.size;
      } else {
        return;
      }
    }
  }

  // Entered with the cursor on a slash; one that begins neither kind of comment is an error.
  void skip_comment() {
    if (p_ + 1 < end_ && p_[1] == '/') {
      p_ += 2;
      while (p_ != end_) {
        DecodedChar d = peek_char();
        // The line break is left for skip_space to consume as a blank. U+2028 and U+2029 end the
        // comment too, which is why whole characters are decoded here.
        if (is_line_terminator(d.cp)) return;
        p_ += d.size;
      }
      return;
    }
    if (p_ + 1 < end_ && p_[1] == '*') {
      std::string_view rest(p_ + 2, static_cast<size_t>(end_ - p_ - 2));
      size_t close = rest.find("*/");
      // The cursor has not moved yet, so the error points at where the comment opens.
      if (close == std::string_view::npos) fail("unterminated comment");
      p_ += 2 + close + 2;
      return;
    }
    fail_here();
  }

  void expect(char c) {
    if (p_ == end_ || *p_ != c) fail_here();
    ++p_;
  }

  // Moves the cursor only on a match. It does not look at what follows: in "truex" the word is
  // taken, and the left-over x is refused by the caller.
  bool take_word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `depth` counts the containers already open around this value. A misspelt word leaves the
  // switch with the cursor unmoved, so the error names its first letter.
  json read_value(std::size_t depth) {
    if (p_ == end_) fail_here();
    switch (*p_) {
      case '{': return read_object(depth);
      case '[': return read_array(depth);
      case '"': case '\'': return read_string();
      case 't': if (take_word("true")) return true; break;
      case 'f': if (take_word("false")) return false; break;
      case 'n': if (take_word("null")) return nullptr; break;
      default:
        if (is_digit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'I' || *p_ == 'N')
          return read_number();
    }
    fail_here();
  }

  json read_object(std::size_t depth) {
    // With a limit of 1, {} passes at depth 0, while an object or array inside it arrives with
    // depth 1 and is refused.
    if (depth >= max_depth_) fail(json_depth_error_text(max_depth_));
    ++p_;  // {
    json object(json::value_t::object);
    auto& members = *object.get_ptr<json::object_t*>();
    for (;;) {
      skip_space();
      // Testing for the brace at the top of each turn admits both {} and a comma after the last
      // member. "{,}" still fails, because a comma cannot start a key.
      if (p_ != end_ && *p_ == '}') break;
      std::string key = read_key();
      skip_space();
      expect(':');
      skip_space();
      members.insert_or_assign(std::move(key), read_value(depth + 1));  // a repeated key: last wins
      skip_space();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == '}') break;
      fail(p_ == end_ ? "unexpected end of input" : "expected ',' or '}'");
    }
    ++p_;  // }
    return object;
  }

  json read_array(std::size_t depth) {
    if (depth >= max_depth_) fail(json_depth_error_text(max_depth_));
    ++p_;  // [
    json array(json::value_t::array);
    auto& items = *array.get_ptr<json::array_t*>();
    for (;;) {
      skip_space();
      // Accepts an empty array and a trailing comma. A second comma in a row goes to read_value
      // and fails there, so no element can be left out.
      if (p_ != end_ && *p_ == ']') break;
      items.push_back(read_value(depth + 1));
      skip_space();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == ']') break;
      fail(p_ == end_ ? "unexpected end of input" : "expected ',' or ']'");
    }
    ++p_;  // ]
    return array;
  }

  // A bare key follows the identifier rules, so one that begins with a digit must be quoted.
  std::string read_key() {
    if (p_ != end_ && (*p_ == '"' || *p_ == '\'')) return read_string_text();
    return read_identifier();
  }

  // One identifier character, escaped (\uXXXX) or as written.
  char32_t read_identifier_char() {
    if (*p_ == '\\') {
      if (p_ + 1 == end_ || p_[1] != 'u') fail("invalid escape in identifier");
      p_ += 2;
      // Surrogate halves are not joined in names. Neither half counts as a letter or mark, so both
      // callers turn it down.
      return read_hex(4);
    }
    DecodedChar d = peek_char();
    p_ += d.size;
    return d.cp;
  }

  std::string read_identifier() {
    std::string name;
    const char* start = p_;
    if (p_ == end_) fail_here();
    char32_t first = read_identifier_char();
    if (!is_id_start(first)) {
      // Back to the start, so that an escape standing for a forbidden character is reported at its
      // backslash.
      p_ = start;
      fail_here();
    }
    append_utf8(name, first);
    while (p_ != end_) {
      const char* at = p_;
      char32_t c = read_identifier_char();
      if (!is_id_part(c)) {
        // The character that ends the name is handed back: in {a:1} the colon must still be there
        // for expect.
        p_ = at;
        break;
      }
      append_utf8(name, c);
    }
    return name;
  }

  // Takes exactly `digits` digits: "41" gives 4 * 16 + 1 = 65. On a bad digit the cursor stays on
  // it for the error.
  char32_t read_hex(int digits) {
    char32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      int h = p_ == end_ ? -1 : hex_value(*p_);
      if (h < 0) fail("invalid hexadecimal escape");
      value = value * 16 + static_cast<char32_t>(h);
      ++p_;
    }
    return value;
  }

  json read_string() { return read_string_text(); }

  // Called with the cursor on the opening quote, and only that same quote closes the string, so
  // the other kind may appear inside unescaped.
  std::string read_string_text() {
    const char quote = *p_++;
    std::string out;
    for (;;) {
      // Ordinary text is copied run by run. Comparing single bytes is sound because every byte of
      // a multi-byte UTF-8 character is 0x80 or above and cannot match a quote, backslash or line
      // break.
      const char* run = p_;
      while (p_ != end_ && *p_ != quote && *p_ != '\\' && *p_ != '\n' && *p_ != '\r') ++p_;
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) fail("unterminated string");
      if (*p_ == quote) {
        ++p_;
        return out;
      }
      // A string may go on over a line break only when a backslash stands before it.
      if (*p_ != '\\') fail("line break in string");
      ++p_;
      read_escape(out);
    }
  }

  // Called with the cursor just past the backslash; appends what the escape stands for, which is
  // nothing for a line continuation.
  void read_escape(std::string& out) {
    if (p_ == end_) fail("unterminated string");
    char c = *p_++;
    switch (c) {
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'v': out += '\v'; return;
      case '0':
        // "\0" is a zero byte only when no digit follows; "\01" would read as an octal escape.
        if (p_ != end_ && is_digit(*p_)) fail("octal escapes are not allowed");
        out += '\0';
        return;
      // The two digits name a code point, not a byte: \xE9 is stored as the two UTF-8 bytes of
      // U+00E9.
      case 'x': append_utf8(out, read_hex(2)); return;
      case 'u': append_utf8(out, read_unicode_escape()); return;
      case '\n': return;  // line continuation
      case '\r':
        // A carriage return and line feed together count as one line break.
        if (p_ != end_ && *p_ == '\n') ++p_;
        return;
      default:
        break;
    }
    if (is_digit(c)) fail("invalid escape");
    // Step back to decode the whole character, as `c` may be only the first byte of several.
    --p_;
    DecodedChar d = peek_char();
    p_ += d.size;
    if (d.cp == 0x2028 || d.cp == 0x2029) return;  // line continuation
    out.append(p_ - d.size, d.size);  // any other character stands for itself
  }

  // After "\u": four hex digits, joined with a following low surrogate.
  char32_t read_unicode_escape() {
    char32_t unit = read_hex(4);
    // A low half cannot come first. Lone halves are refused because they have no valid UTF-8 form.
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail("lone surrogate in \\u escape");
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    // The second half needs six more bytes, a backslash, u and four digits.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') fail("lone surrogate in \\u escape");
    p_ += 2;
    char32_t low = read_hex(4);
    if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in \\u escape");
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  json read_number() {
    bool negative = false;
    // The sign is consumed here and applied by whichever branch builds the number; a second sign
    // finds no digits in read_decimal and fails.
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    if (p_ == end_) fail_here();
    if (*p_ == 'I') {
      if (!take_word("Infinity")) fail_here();
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (*p_ == 'N') {
      if (!take_word("NaN")) fail_here();
      return std::numeric_limits<double>::quiet_NaN();
    }
    // Must come before the decimal reader, which would take the 0 of "0x10" as a whole number and
    // stop at the x.
    if (*p_ == '0' && p_ + 1 < end_ && (p_[1] == 'x' || p_[1] == 'X')) {
      p_ += 2;
      return read_hex_number(negative);
    }
    return read_decimal(negative);
  }

  // Keeps an exact integer and a double side by side, since it is not known until the last digit
  // whether 64 bits are enough.
  json read_hex_number(bool negative) {
    const char* digits = p_;
    uint64_t value = 0;
    double big = 0;
    bool overflow = false;
    for (int h; p_ != end_ && (h = hex_value(*p_)) >= 0; ++p_) {
      // Tested before the shift: a value above max >> 4 would lose its top bits. Sixteen F digits
      // still fit, and one more sets the flag.
      if (value > (std::numeric_limits<uint64_t>::max() >> 4)) overflow = true;
      value = (value << 4) | static_cast<uint64_t>(h);
      big = big * 16 + h;
    }
    if (p_ == digits) fail("invalid hexadecimal number");
    if (overflow) return negative ? -big : big;
    return integer(negative, value);
  }

  // Picks the narrowest exact form: unsigned when positive, signed down to -2^63, and a double
  // below that.
  json integer(bool negative, uint64_t magnitude) {
    if (!negative) return magnitude;
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (magnitude < kMinMagnitude) return -static_cast<int64_t>(magnitude);
    // 2^63 itself has no positive signed form to negate, so the minimum is named directly.
    if (magnitude == kMinMagnitude) return std::numeric_limits<int64_t>::min();
    return -static_cast<double>(magnitude);
  }

  json read_decimal(bool negative) {
    const char* start = p_;
    const char* int_start = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    size_t int_digits = static_cast<size_t>(p_ - int_start);
    // Refuses "007" but lets "0" and "0.5" through.
    if (int_digits > 1 && *int_start == '0') {
      p_ = int_start;
      fail("leading zeros are not allowed");
    }
    bool is_float = false;
    size_t frac_digits = 0;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      const char* frac = ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      frac_digits = static_cast<size_t>(p_ - frac);
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass and a lone "." does not.
    if (int_digits == 0 && frac_digits == 0) {
      p_ = start;
      fail("invalid number");
    }
    bool negative_exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      // The exponent's sign is remembered for the out-of-range case below.
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
      const char* exp = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == exp) fail("invalid number exponent");
    }
    if (!is_float) {
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(int_start, p_, value);
      // An integer too large for 64 bits falls through and is read again as a double, giving up
      // exactness rather than failing.
      if (ec == std::errc() && ptr == p_) return integer(negative, value);
    }
    double value = 0;
    // `start` lies after the sign, because from_chars does not accept a leading plus.
    auto [ptr, ec] = std::from_chars(start, p_, value);
    // from_chars reports too large and too small alike and leaves `value` unset, so the exponent's
    // sign decides: 1e400 becomes Infinity and 1e-400 becomes 0.
    if (ec == std::errc::result_out_of_range)
      value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || ptr != p_)
      fail("invalid number");
    return negative ? -value : value;
  }

  // The next unread byte. It may equal end_, so each reader compares the two before looking at it.
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
};

std::string position_text(std::string_view text, const char* at) {
  return line_column_text(text, static_cast<size_t>(at - text.data()));
}

// Where the first ill-formed UTF-8 sequence starts.
const char* first_invalid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    DecodedChar d = decode_utf8(text.substr(pos));
    if (!d.valid) return text.data() + pos;
    pos += d.size;
  }
  return nullptr;
}

}  // namespace

Result<json> parse_json5(std::string_view text, const JsonLimits& limits) {
  if (Result<void> size = check_json_size(text, limits); !size) return Err(size.error());
  // No strict-JSON attempt first: this reader is faster than nlohmann's on
  // plain JSON too (see bench/json5_bench.cpp), and a failed attempt would
  // double the time of a file whose first JSON5 form comes late.
  if (!is_valid_utf8(text)) {
    // The fault is located by a second scan, so valid text pays only for the plain check.
    const char* at = first_invalid_utf8(text);
    return Err(fmt::format("invalid UTF-8 at {}", position_text(text, at)));
  }
  try {
    return Reader(text, limits.max_depth).read_document();
  } catch (const SyntaxError& e) {
    return Err(fmt::format("{} at {}", e.what, position_text(text, e.at)));
  }
}

}  // namespace mossling
