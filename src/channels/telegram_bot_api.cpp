#include "channels/telegram_bot_api.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/curl_sockets.hpp"
#include "core/env.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::string_view kDefaultBotApi = "https://api.telegram.org";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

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
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string base = telegram_api_base_url();
  CommandResult result{fmt::format("GET {}/bot***/getMe", base), "", 1};
  const std::string url =
      fmt::format("{}/bot{}/getMe", base, path_segment(trim_unicode_ws(token)));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.output = "Failed to start the request";
    return result;
  }
  std::string body;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  open_curl_sockets_close_on_exec(h);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    result.output = "Timed out";
  } else if (code != CURLE_OK) {
    result.exit_code = static_cast<std::int32_t>(code);
  } else {
    result.output = utf8_lossy(body);
    result.exit_code = 0;
  }
  return result;
}

}  // namespace mossling
