#include "channels/telegram_bot_api.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include "core/capped_download.hpp"
#include "core/env.hpp"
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

}  // namespace

std::string telegram_api_base_url() {
  std::optional<std::string> set = env_text("MOSSLING_TELEGRAM_API_URL");
  std::string base(set ? trim_unicode_ws(*set) : std::string_view());
  if (base.empty()) base = kDefaultBotApi;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

CommandResult telegram_get_me(std::string_view token, std::chrono::milliseconds limit) {
  const std::string base = telegram_api_base_url();
  CommandResult result{fmt::format("GET {}/bot***/getMe", base), "", 1};
  // The bot's record is small: a larger answer is not read, so an endless
  // one costs neither memory nor more than the time limit.
  // As `curl -sf` reads it: an HTTP error status fails, a redirect is the answer.
  CappedDownload answer = capped_download({
      .url = fmt::format("{}/bot{}/getMe", base, path_segment(trim_unicode_ws(token))),
      .max_bytes = kMostGetMeAnswer,
      .time_limit = limit,
      .connect_limit = limit,
      .accepted = AcceptedStatus::below_400,
      .follow_redirects = false,
  });
  if (answer) {
    result.output = utf8_lossy(answer->body);
    result.exit_code = 0;
  } else if (answer.failure().curl_code == CURLE_OPERATION_TIMEDOUT) {
    result.output = "Timed out";
  } else {
    result.exit_code = answer.failure().curl_code;
  }
  return result;
}

}  // namespace mossling
