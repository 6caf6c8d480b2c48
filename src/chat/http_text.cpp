/*
 * Turns a status code, a response body and a longer text into short readable strings. Body
 * decoding takes the charset from the Content-Type, opens an ICU converter for it and goes through
 * UTF-16 to UTF-8. Each step that fails on the way, from a missing charset to a failed conversion,
 * ends in the same lossy UTF-8 reading, so a caller gets text and never an error.
 */
#include "chat/http_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

struct Reason {
  unsigned code;
  std::string_view phrase;
};

// Searched from the front by status_text, so the order is only for the reader; a code missing
// here, such as 306, gets the unknown text.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Strips spaces and tabs only; the result is a view into the caller's text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The charset parameter of a media type, without quotes.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  // Each round looks at one parameter, starting just after the semicolon at `semi`; the media type
  // before the first semicolon is never examined.
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    std::size_t eq = param.find('=');
    // The parameter name matches in any case and with blanks around it, so "Charset = x" counts
    // too.
    if (eq != std::string_view::npos && ascii_lower(trim_ascii(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_ascii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // An empty value is passed over and the search goes on; the first non-empty charset wins.
      if (!value.empty()) return std::string(value);
    }
    // `next` counts from the start of `rest`, which is semi + 1. In "a/b; q=1; charset=x" semi is
    // 3 and next is 4, so the next round starts at the semicolon at 8.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return std::nullopt;
}

// Every unmappable or malformed input becomes U+FFFD (some converters would
// otherwise write U+001A).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this when a converter is reset, closed or cloned; those reasons come after
  // UCNV_IRREGULAR and have no input to replace.
  if (reason > UCNV_IRREGULAR) return;
  // Clearing the error tells the converter that the bad input is dealt with; left set, it would
  // stop the conversion there.
  static const UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// Lets unique_ptr close the converter on each way out of decode_body_text.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts the whole body in one call, and gives nothing if ICU reports an error, including a
// result too long for the buffer. The converter stays the caller's to close.
std::optional<std::string> decode_with(UConverter* converter, std::string_view body) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, substitute_replacement, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::vector<UChar> utf16(body.size() * 2 + 16);
  const char* source = body.data();
  UChar* target = utf16.data();
  // Flushing marks the body as complete, so a sequence cut off at its end is treated as malformed
  // instead of being held back for more input.
  ucnv_toUnicode(converter, &target, utf16.data() + utf16.size(), &source,
                 body.data() + body.size(), nullptr, /*flush=*/true, &err);
  if (U_FAILURE(err)) return std::nullopt;
  const auto units = static_cast<int32_t>(target - utf16.data());
  // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair four for its two
  // units. Ten units thus get 31 bytes, the last one for the terminator.
  std::string out(static_cast<std::size_t>(units) * 3 + 1, '\0');
  int32_t written = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(), units,
                     0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Drops the unused space, leaving just the bytes ICU counted, without the terminator.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string status_text(unsigned status) {
  auto it = std::find_if(std::begin(kReasons), std::end(kReasons),
                         [status](const Reason& r) { return r.code == status; });
  if (it == std::end(kReasons)) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, it->phrase);
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  std::optional<std::string> charset = charset_of(content_type);
  if (charset) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset->c_str(), &err));
    if (U_SUCCESS(err) && converter) {
      std::string_view name = ucnv_getName(converter.get(), &err);
      // The converter's own name is compared, not the header's spelling, so an alias such as
      // "utf8" also goes to utf8_lossy below.
      if (U_SUCCESS(err) && name != "UTF-8") {
        if (std::optional<std::string> text = decode_with(converter.get(), body)) return *text;
      }
    }
  }
  return utf8_lossy(body);
}

std::string_view first_line(std::string_view text) {
  // Without a newline, find gives npos and the whole text is the line. The result points into
  // `text` and must not outlive it.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace mossling
