#include "proxy/pairing_owner.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/curl_sockets.hpp"
#include "proxy/proxy_state.hpp"

namespace mossling {
namespace {

constexpr long kSessionCheckTimeoutMs = 5000;

struct Owner {
  std::mutex lock;
  std::optional<std::string> token;
  std::optional<std::string> cached_user_id;  // of `token`
};

Owner& owner() {
  static Owner o;
  return o;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A header value may not carry control characters (they would end the header).
bool sendable_as_header(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// The status and body of GET url with the bearer token, or nothing.
std::optional<std::pair<long, std::string>> get_session(const std::string& url,
                                                        std::string_view token) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised || !sendable_as_header(token)) return std::nullopt;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  const std::string header = fmt::format("Authorization: Bearer {}", token);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, header.c_str()));
  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  open_curl_sockets_close_on_exec(c);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kSessionCheckTimeoutMs);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return std::make_pair(status, std::move(body));
}

}  // namespace

void set_pairing_owner_token(std::optional<std::string> token) {
  Owner& o = owner();
  std::lock_guard guard(o.lock);
  if (o.token == token) return;
  // Another account, or none: the devices paired for the one before lose
  // their access.
  o.cached_user_id.reset();
  o.token = std::move(token);
  revoke_pairing_tokens();
}

std::optional<std::string> account_session_user_id(std::string_view base_url,
                                                    std::string_view token) {
  auto reply = get_session(fmt::format("{}/api/auth/get-session", base_url), token);
  if (!reply || reply->first < 200 || reply->first > 299) return std::nullopt;
  Result<json> parsed = parse_json_strict(reply->second, {"session", "user"});
  if (!parsed || !parsed->is_object() || !parsed->contains("session")) return std::nullopt;
  auto user = parsed->find("user");
  if (user == parsed->end() || !user->is_object()) return std::nullopt;
  auto id = user->find("id");
  if (id == user->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return id->get<std::string>();
}

std::optional<std::string> pairing_owner_user_id(std::string_view base_url) {
  Owner& o = owner();
  std::optional<std::string> token;
  {
    std::lock_guard guard(o.lock);
    if (o.cached_user_id) return o.cached_user_id;
    token = o.token;
  }
  if (!token) return std::nullopt;
  std::optional<std::string> id = account_session_user_id(base_url, *token);
  std::lock_guard guard(o.lock);
  // The owner may have changed while the service was asked.
  if (id && o.token == token) o.cached_user_id = id;
  return o.token == token ? id : std::nullopt;
}

namespace commands {

Result<ordered_json> set_pairing_owner(CommandContext& ctx) {
  set_pairing_owner_token(ctx.optional_text("token"));
  return ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
