#include "flagwright/argument_conversion.hpp"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace flagwright {

namespace {

// An optional sign, then one or more ASCII digits and nothing else, within
// [min, max]. Written by hand: from_chars refuses a leading "+".
std::optional<long long> parse_integer(std::string_view text, long long min, long long max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  // The magnitude is gathered unsigned so that the most negative value fits.
  const unsigned long long limit =
      negative ? 0ULL - static_cast<unsigned long long>(min) : static_cast<unsigned long long>(max);
  unsigned long long magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned long long>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<long long>(magnitude);
  return magnitude == 0 ? 0LL : -static_cast<long long>(magnitude - 1) - 1;
}

// strtod's own idea of white space in the C locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<long> ArgumentConversion<long>::fromArgument(std::string_view argument) {
  std::optional<long long> value =
      parse_integer(argument, std::numeric_limits<long>::min(), std::numeric_limits<long>::max());
  if (!value) return std::nullopt;
  return static_cast<long>(*value);
}

std::optional<long long> ArgumentConversion<long long>::fromArgument(std::string_view argument) {
  return parse_integer(argument, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
}

std::optional<int> ArgumentConversion<int>::fromArgument(std::string_view argument) {
  std::optional<long long> value =
      parse_integer(argument, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<double> ArgumentConversion<double>::fromArgument(std::string_view argument) {
  if (argument.empty() || is_c_space(argument.front())) return std::nullopt;
  // strtod needs a terminated string; an embedded NUL then ends it early and
  // the length check below refuses the text.
  const std::string text(argument);
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text.c_str(), &end, c_locale());
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<bool> ArgumentConversion<bool>::fromArgument(std::string_view argument) {
  // ASCII lowering is enough: no other character lowercases into these words.
  std::string lowered(argument);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "true" || lowered == "t" || lowered == "1" || lowered == "yes" || lowered == "y") return true;
  if (lowered == "false" || lowered == "f" || lowered == "0" || lowered == "no" || lowered == "n") return false;
  return std::nullopt;
}

}  // namespace flagwright
