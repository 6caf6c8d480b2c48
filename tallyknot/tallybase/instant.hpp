#pragma once
// Points in time as the library passes them around, and their ISO 8601 texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tallybase {

// Microseconds are enough for "now" and for fractional ISO 8601 input, and keep
// arithmetic in plain integers.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// The system clock, cut to microseconds.
Instant currentInstant();

// "2026-01-04T09:00:00Z": UTC, whole seconds (cut, not rounded).
std::string formatISO8601(Instant instant);

// "2026-01-04T09:00:00.000Z": UTC, milliseconds (cut, not rounded).
std::string formatISO8601Milliseconds(Instant instant);

// RFC 3339 date-time: full date, "T", full time with optional fraction, then "Z" or
// an offset with a colon ("+02:00"). Lowercase "t" and "z" are accepted as RFC 3339
// allows. Anything else, including a missing zone or missing seconds, gives no value.
std::optional<Instant> parseInternetDateTime(std::string_view text);

}  // namespace tallybase
