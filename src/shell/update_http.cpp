#include "shell/update_http.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "core/curl_sockets.hpp"

namespace mossling {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kCheckTimeoutSeconds = 60;
// A download may take long; one that stalls (under a byte a second for a
// minute) is given up.
constexpr long kStallSeconds = 60;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

Result<CurlHandle> new_request(const std::string& url) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Err{"the HTTP client cannot be initialised"};
  CurlHandle curl(curl_easy_init());
  if (!curl) return Err{"the HTTP client cannot be initialised"};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  open_curl_sockets_close_on_exec(c);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "mossling-updater");
  return curl;
}

struct GetState {
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<GetState*>(user)->body.append(data, size * count);
  return size * count;
}

struct DownloadState {
  CURL* curl = nullptr;
  const DownloadSink* sink = nullptr;
  std::string body;
  bool started = false;
  long refused_status = 0;  // a status other than 200 ended the transfer
};

void start(DownloadState& s) {
  s.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (s.sink->started) {
    s.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                : std::nullopt);
  }
}

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<DownloadState*>(user);
  if (!s.started) {
    long status = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      s.refused_status = status;
      return 0;  // ends the transfer
    }
    start(s);
  }
  const size_t n = size * count;
  s.body.append(data, n);
  if (n > 0 && s.sink->chunk) s.sink->chunk(n);
  return n;
}

}  // namespace

Result<HttpAnswer> update_http_get(const std::string& url) {
  Result<CurlHandle> curl = new_request(url);
  if (!curl) return Err{curl.error()};
  GetState state;
  CURL* c = curl->get();
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kCheckTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Err{fmt::format("{}: {}", url, curl_easy_strerror(rc))};
  HttpAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(state.body);
  return answer;
}

Result<std::string> update_http_download(const std::string& url, const DownloadSink& sink) {
  Result<CurlHandle> curl = new_request(url);
  if (!curl) return Err{curl.error()};
  DownloadState state;
  state.curl = curl->get();
  state.sink = &sink;
  CURL* c = curl->get();
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  const CURLcode rc = curl_easy_perform(c);
  long status = state.refused_status;
  if (status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && (rc == CURLE_OK || state.refused_status != 0)) {
    return Err{fmt::format("{} answered HTTP {}", url, status)};
  }
  if (rc != CURLE_OK) return Err{fmt::format("{}: {}", url, curl_easy_strerror(rc))};
  if (!state.started) start(state);  // an empty body
  return std::move(state.body);
}

}  // namespace mossling
