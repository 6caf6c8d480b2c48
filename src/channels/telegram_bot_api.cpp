#include "channels/telegram_bot_api.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include "core/capped_download.hpp"
#include "core/env.hpp"
#include "core/redact.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::string_view kDefaultBotApi = "https://api.telegram.org";

// The most of a getMe answer that is read.
constexpr std::uint64_t kMostGetMeAnswer = 1 << 20;

// The token as one path segment: unreserved characters and ":" (all a real
// token holds) stay, everything else is percent-encoded, so a pasted "/",
// "?" or "#" cannot point the request at another path of the API host.
std::string path_segment(std::string_view token) {
  std::string out;
  for (unsigned char c : token) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                       c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Why the getMe request got no verdict, without the request's address (it
// holds the token).
std::string why_unanswered(const CappedDownloadFailure& failure, std::string_view url,
                           std::string_view token) {
  if (failure.reason == CappedDownloadFailure::Reason::status)
    return fmt::format("the Bot API answered HTTP {}", failure.status);
  std::string_view text = failure.text;
  if (text.starts_with(url)) text.remove_prefix(url.size());
  while (text.starts_with(':') || text.starts_with(' ')) text.remove_prefix(1);
  std::string why = masked(std::string(text), trim_unicode_ws(token));
  return why.empty() ? "no answer" : why;
}

}  // namespace

std::string telegram_api_base_url() {
  std::optional<std::string> set = env_text("MOSSLING_TELEGRAM_API_URL");
  std::string base(set ? trim_unicode_ws(*set) : std::string_view());
  if (base.empty()) base = kDefaultBotApi;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

TelegramTokenCheck telegram_get_me(std::string_view token, std::chrono::milliseconds limit) {
  using Verdict = TelegramTokenCheck::Verdict;
  const std::string base = telegram_api_base_url();
  const std::string url = fmt::format("{}/bot{}/getMe", base, path_segment(trim_unicode_ws(token)));
  TelegramTokenCheck check{Verdict::unreachable, {fmt::format("GET {}/bot***/getMe", base), "", 1}};
  // The bot's record is small: a larger answer is not read, so an endless
  // one costs neither memory nor more than the time limit.
  // As `curl -sf` reads it: an HTTP error status fails, a redirect is the answer.
  CappedDownload answer = capped_download({
      .url = url,
      .max_bytes = kMostGetMeAnswer,
      .time_limit = limit,
      .connect_limit = limit,
      .accepted = AcceptedStatus::below_400,
      .follow_redirects = false,
  });
  CommandResult& result = check.result;
  if (answer) {
    check.verdict = Verdict::accepted;
    result.output = utf8_lossy(answer->body);
    result.exit_code = 0;
    return check;
  }
  const CappedDownloadFailure& failure = answer.failure();
  result.exit_code = failure.curl_code;
  if (failure.reason == CappedDownloadFailure::Reason::status &&
      (failure.status == 401 || failure.status == 404)) {
    check.verdict = Verdict::refused;
    return check;
  }
  result.output = fmt::format("{}{}", kTelegramUnreachable, why_unanswered(failure, url, token));
  return check;
}

}  // namespace mossling
