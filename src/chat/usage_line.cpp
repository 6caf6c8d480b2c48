/*
 * Turns transcript lines into usage figures: a day, token counts, a cost, and the time and model
 * texts. UsageLineReader::read gives the scan a UsageRule, whose two entry points both end in
 * usage_line_of, so the extraction rules stand once, as templates over whichever JSON value type
 * the scan supplies. Days come from day_of_time_text, which tries an RFC 3339 date-time before a
 * plain date. A malformed member gives zero or an empty optional instead of an error, so it does
 * not cost the line its other figures.
 */
#include "chat/usage_line.hpp"

#include <limits>

#include "chat/transcript_scan.hpp"

namespace mossling {
namespace {

using std::chrono::sys_days;

// ---- Time texts --------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by `count` digits at `at`, when they are all digits.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  // This bound lets callers probe fixed offsets in a text of unknown length: for "2024", full_date
  // gets its year, while month and day come back empty.
  if (at + count > s.size()) return std::nullopt;
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

std::optional<sys_days> calendar_day(int year, int month, int day) {
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Digits alone do not make a date: 2023-02-29 stops here, 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// "YYYY-MM-DD" at the start of s.
std::optional<sys_days> full_date(std::string_view s) {
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The digit tests must come first. Once the day at offsets 8 and 9 has been read, the text has
  // at least ten characters, so s[4] and s[7] are in range.
  if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  return calendar_day(*year, *month, *day);
}

// The rest after "HH:MM:SS[.fraction]" at the start of s, when it is one.
std::optional<std::string_view> after_time_of_day(std::string_view s) {
  auto hour = digits(s, 0, 2), minute = digits(s, 3, 2), second = digits(s, 6, 2);
  if (!hour || !minute || !second || s[2] != ':' || s[5] != ':') return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;  // 60: a leap second
  std::size_t at = 8;
  if (at < s.size() && s[at] == '.') {
    const std::size_t first = ++at;
    while (at < s.size() && is_digit(s[at])) ++at;
    // A point needs at least one digit after it, so "12:00:00.Z" is refused.
    if (at == first) return std::nullopt;
  }
  return s.substr(at);
}

// The offset is checked for form and range but never applied to the date.
bool is_offset(std::string_view s) {
  if (s == "Z" || s == "z") return true;
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  auto hours = digits(s, 1, 2), minutes = digits(s, 4, 2);
  return hours && minutes && *hours <= 23 && *minutes <= 59;
}

std::optional<sys_days> rfc3339_day(std::string_view s) {
  // "2024-05-01T12:00:00Z" has 20 characters, the shortest form there is; the test also keeps
  // s[10] and substr(11) in range.
  if (s.size() < 20) return std::nullopt;
  std::optional<sys_days> day = full_date(s);
  if (!day || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  std::optional<std::string_view> offset = after_time_of_day(s.substr(11));
  if (!offset || !is_offset(*offset)) return std::nullopt;
  // "2024-05-01T23:30:00-05:00" gives 2024-05-01, although it is already May 2 in UTC.
  return day;
}

// "%Y-%m-%d": a four-digit year, a month and a day of one or two digits.
std::optional<sys_days> plain_day(std::string_view s) {
  if (s.size() < 8 || s.size() > 10 || s[4] != '-') return std::nullopt;
  auto year = digits(s, 0, 4);
  const std::size_t dash = s.find('-', 5);
  if (!year || dash == std::string_view::npos) return std::nullopt;
  // For "2024-1-15" the second dash is at 6, so the month has 6 - 5 = 1 digit and the day 9 - 6 -
  // 1 = 2.
  const std::size_t month_len = dash - 5, day_len = s.size() - dash - 1;
  if (month_len < 1 || month_len > 2 || day_len < 1 || day_len > 2) return std::nullopt;
  auto month = digits(s, 5, month_len), day = digits(s, dash + 1, day_len);
  if (!month || !day) return std::nullopt;
  return calendar_day(*year, *month, *day);
}

// Milliseconds since the epoch up to the instant 2100-01-01T00:00:00Z.
constexpr std::uint64_t kMillisecondsLimit = 4102444800001;

// ---- The rules -----------------------------------------------------------

// The first present of `keys` counts, whatever its value; 0 unless that is a
// whole number >= 0.
template <class V>
std::uint64_t token_count(const V& usage, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // Returning here even for an unusable value means that a text in `input_tokens` gives 0
    // although `inputTokens` may hold a number.
    if (std::optional<V> value = usage.member(key)) return value->whole_non_negative().value_or(0);
  }
  return 0;
}

template <class V>
std::optional<sys_days> line_day(const V& line, const V& msg) {
  for (std::string_view key : {"timestamp", "ts", "created_at", "date"}) {
    std::optional<V> value = line.member(key);
    if (!value) continue;
    if (std::optional<std::string_view> text = value->text()) {
      if (std::optional<sys_days> day = day_of_time_text(*text)) return day;
    }
    break;  // only the first present key is looked at
  }
  // Reached when the line has no usable time text. On a line without `message`, msg is the line
  // itself, so a numeric `timestamp` there is read as milliseconds: 1704067200000 gives
  // 2024-01-01.
  std::optional<V> stamp = msg.member("timestamp");
  std::optional<std::uint64_t> ms = stamp ? stamp->whole_non_negative() : std::nullopt;
  // The limit also keeps the cast to a signed 64-bit count below in range.
  if (!ms || *ms >= kMillisecondsLimit) return std::nullopt;
  return std::chrono::floor<std::chrono::days>(
      sys_days() + std::chrono::milliseconds(static_cast<std::int64_t>(*ms)));
}

template <class V>
std::optional<UsageLine> usage_line_of(const V& line) {
  std::optional<V> type = line.member("type");
  if (!type) type = line.member("kind");
  const std::optional<V> message = line.member("message");
  const std::optional<std::string_view> type_text = type ? type->text() : std::nullopt;
  // An empty optional equals no text, so a line without a type passes this test and is then kept
  // only if it has a `message`.
  if (type_text == "session") return std::nullopt;
  if (type_text != "message" && !message) return std::nullopt;

  const V msg = message ? *message : line;
  UsageLine out;
  if (std::optional<V> role = msg.member("role")) out.user = role->text() == "user";
  out.day = line_day(line, msg);

  std::optional<V> usage = msg.member("usage");
  if (!usage) usage = line.member("usage");
  if (usage && usage->is_object()) {
    out.input_tokens = token_count(*usage, {"input_tokens", "inputTokens"});
    out.output_tokens = token_count(*usage, {"output_tokens", "outputTokens"});
    out.cache_tokens = token_count(*usage, {"cache_tokens", "cacheTokens", "context_tokens"});
    if (std::optional<V> cost = usage->member("cost")) {
      if (std::optional<V> total = cost->member("total")) out.cost = total->number();
    }
  }

  // The choice falls on presence, not on type: a numeric `timestamp` leaves time_text empty
  // without trying `ts`.
  std::optional<V> time = line.member("timestamp");
  if (!time) time = line.member("ts");
  if (time) out.time_text = time->text();

  if (message) {
    if (std::optional<V> model = message->member("model")) {
      std::optional<std::string_view> name = model->text();
      if (name && !name->empty()) out.model = name;
    }
  }
  return out;
}

// The call operator is a template because the value type depends on the parser. For an overlong
// line the same rules run on its head, and members that the head lacks keep their defaults.
struct UsageRule {
  template <class V>
  std::optional<UsageLine> operator()(const V& line) const {
    return usage_line_of(line);
  }
  std::optional<UsageLine> too_long(const StreamedValue& head, std::uint64_t) const { return usage_line_of(head); }
};

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - a cannot wrap itself: with a = max - 1 and b = 5, 5 > 1 gives max.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t UsageLine::tokens() const {
  return saturating_add(saturating_add(input_tokens, output_tokens), cache_tokens);
}

std::optional<sys_days> day_of_time_text(std::string_view text) {
  if (std::optional<sys_days> day = rfc3339_day(text)) return day;
  return plain_day(text);
}

struct UsageLineReader::Parsers {
  explicit Parsers(UsageParse mode) : scan(mode) {}
  TranscriptScan scan;
};

UsageLineReader::UsageLineReader(UsageParse mode) : parsers_(std::make_unique<Parsers>(mode)) {}

// Defined here because unique_ptr can only destroy Parsers where that type is complete.
UsageLineReader::~UsageLineReader() = default;

void UsageLineReader::read(int fd, const std::function<void(const UsageLine&)>& visit) {
  parsers_->scan.forward(fd, UsageRule{}, [&](const UsageLine& line) {
    visit(line);
    return true;
  });
}

}  // namespace mossling
