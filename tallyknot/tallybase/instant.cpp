/*
 * Converts between instants and ISO 8601 text, in both directions. Formatting splits an instant
 * into day and time of day with floor, then prints fixed-width fields. Parsing walks a single
 * Cursor from left to right, so the calls must follow the order of the fields in the text. Each
 * step either consumes its piece or ends the parse with no value, and the numeric ranges of the
 * date and time are checked only once the whole text has been read.
 */
#include "tallybase/instant.hpp"

#include <fmt/format.h>

#include <cctype>

namespace tallybase {
namespace {

using namespace std::chrono;

// Reading position in a text it does not own. pos moves only past characters already checked, so
// it never exceeds text.size().
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool atEnd() const { return pos == text.size(); }

  // Exactly `count` ASCII digits.
  std::optional<int> digits(int count) {
    // Compares what is left before indexing; the subtraction cannot wrap because pos is at most
    // the size.
    if (text.size() - pos < static_cast<std::size_t>(count)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
  }

  bool literal(char c) {
    if (atEnd() || text[pos] != c) return false;
    ++pos;
    return true;
  }

  // Only the text side is lowered, so c must be passed in lowercase.
  bool literalIgnoringCase(char c) {
    if (atEnd() || std::tolower(static_cast<unsigned char>(text[pos])) != c) return false;
    ++pos;
    return true;
  }
};

std::string dateAndTime(sys_seconds seconds) {
  // Floor, unlike truncation, keeps the time of day non-negative before 1970.
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> time{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Fractional seconds: one or more digits, kept to microseconds.
std::optional<microseconds> fraction(Cursor& cursor) {
  const std::size_t start = cursor.pos;
  long long micros = 0;
  int taken = 0;
  while (!cursor.atEnd() && std::isdigit(static_cast<unsigned char>(cursor.text[cursor.pos]))) {
    // Digits after the sixth are consumed but dropped, so the zone is still found behind them.
    if (taken < 6) {
      micros = micros * 10 + (cursor.text[cursor.pos] - '0');
      ++taken;
    }
    ++cursor.pos;
  }
  if (cursor.pos == start) return std::nullopt;
  // Scales short fractions up: "5" becomes 500000 microseconds.
  for (; taken < 6; ++taken) micros *= 10;
  return microseconds{micros};
}

std::optional<seconds> zoneOffset(Cursor& cursor) {
  if (cursor.literalIgnoringCase('z')) return seconds{0};
  int sign = 0;
  if (cursor.literal('+')) sign = 1;
  else if (cursor.literal('-')) sign = -1;
  else return std::nullopt;
  const auto hours = cursor.digits(2);
  if (!hours || !cursor.literal(':')) return std::nullopt;
  const auto minutes = cursor.digits(2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
  return seconds{sign * (*hours * 3600 + *minutes * 60)};
}

}  // namespace

Instant currentInstant() { return floor<microseconds>(system_clock::now()); }

std::string formatISO8601(Instant instant) {
  return dateAndTime(floor<seconds>(instant)) + "Z";
}

std::string formatISO8601Milliseconds(Instant instant) {
  const auto seconds = floor<std::chrono::seconds>(instant);
  const auto millis = duration_cast<milliseconds>(instant - seconds).count();
  return fmt::format("{}.{:03}Z", dateAndTime(seconds), millis);
}

std::optional<Instant> parseInternetDateTime(std::string_view text) {
  Cursor cursor{text};
  const auto y = cursor.digits(4);
  if (!y || !cursor.literal('-')) return std::nullopt;
  const auto m = cursor.digits(2);
  if (!m || !cursor.literal('-')) return std::nullopt;
  const auto d = cursor.digits(2);
  if (!d || !cursor.literalIgnoringCase('t')) return std::nullopt;
  const auto hh = cursor.digits(2);
  if (!hh || !cursor.literal(':')) return std::nullopt;
  const auto mm = cursor.digits(2);
  if (!mm || !cursor.literal(':')) return std::nullopt;
  const auto ss = cursor.digits(2);
  if (!ss) return std::nullopt;
  microseconds frac{0};
  if (cursor.literal('.')) {
    const auto parsed = fraction(cursor);
    if (!parsed) return std::nullopt;
    frac = *parsed;
  }
  const auto offset = zoneOffset(cursor);
  if (!offset || !cursor.atEnd()) return std::nullopt;

  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)},
                           day{static_cast<unsigned>(*d)}};
  // Rejects days such as February 30 before they are converted, and also a leap second written as
  // 60.
  if (!ymd.ok() || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
  const auto local = sys_days{ymd} + hours{*hh} + minutes{*mm} + seconds{*ss};
  // The offset is how far local time is ahead of UTC, so it is subtracted: 09:00+02:00 becomes
  // 07:00Z.
  return Instant{local - *offset} + frac;
}

}  // namespace tallybase
