// POST /api/pair: a device presents the sign-in token of the desktop owner's
// account and gets a pairing token for the guarded routes.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "proxy/pairing_limit.hpp"
#include "proxy/pairing_owner.hpp"
#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

// Turns a pairing request into a new entry in the state's token list, or into a refusal. Control
// runs from pair_handler, which asks the limiter for admission, to pair_checked, which reads the
// body, compares accounts and issues the token, and back to the limiter with the outcome. Requests
// share the limiter and the token list; the list is appended to under tokens_lock. An admitted
// attempt has to be reported back, as it holds one of the client's places until then.
constexpr std::string_view kService = "proxy";
// How the strict JSON reader words a key given twice.
constexpr std::string_view kRepeatedKey = "duplicate key";

// Both fields may be empty: a missing token is no fault of the body but is answered later, with
// 401.
struct PairRequest {
  std::optional<std::string> device_name;
  std::optional<std::string> auth_token;
};

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// application/json, or application/<anything>+json, parameters allowed.
bool is_json_media_type(std::string_view content_type) {
  // "Application/JSON ; charset=utf-8" is cut at the semicolon, trimmed and lowered to
  // "application/json". Without a semicolon, find() gives npos and the whole value is taken.
  const std::string essence = lower(trim_blanks(content_type.substr(0, content_type.find(';'))));
  const std::size_t slash = essence.find('/');
  if (slash == std::string::npos || essence.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  // The size check refuses a bare "+json", which has nothing before the suffix.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// A missing key and a null both give an empty optional; a value of another type is an error that
// names the key.
Result<std::optional<std::string>> optional_text_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return Err(fmt::format("{}: invalid type: {}, expected a string", key, it->type_name()));
  }
  return std::optional<std::string>(it->get<std::string>());
}

// The body as the JSON reader takes it, or the reply that refuses it.
std::variant<PairRequest, ProxyReply> read_pair_request(const ProxyRequest& request) {
  // Without a content type the body is not looked at, whatever it holds, and the empty request
  // ends in a 401.
  if (!request.content_type) return PairRequest{};
  if (!is_json_media_type(*request.content_type)) {
    return text_reply(415, "Expected request with `Content-Type: application/json`");
  }
  if (request.body_too_large) {
    return text_reply(413, "Failed to buffer the request body: length limit exceeded");
  }
  if (request.body_error) {
    return text_reply(400, fmt::format("Failed to buffer the request body: {}", *request.body_error));
  }
  // One reading: a key given twice is a fault of the body's shape, any
  // other failure one of its syntax (or of its size and nesting).
  Result<json> body = parse_json_strict(request.body, {"device_name", "auth_token"});
  constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type";
  // Told apart by the start of the error text: if the reader's wording changes, kRepeatedKey must
  // follow, or a repeated key gets 400 instead of 422.
  if (!body && body.error().starts_with(kRepeatedKey)) {
    return text_reply(422, fmt::format("{}: {}", kShape, body.error()));
  }
  if (!body) {
    return text_reply(400, fmt::format("Failed to parse the request body as JSON: {}", body.error()));
  }
  // Valid JSON that is no object, such as [], ends here with 422.
  if (!body->is_object()) {
    return text_reply(422, fmt::format("{}: invalid type: {}, expected struct PairRequest", kShape,
                                       body->type_name()));
  }
  Result<std::optional<std::string>> device = optional_text_field(*body, "device_name");
  if (!device) return text_reply(422, fmt::format("{}: {}", kShape, device.error()));
  Result<std::optional<std::string>> auth = optional_text_field(*body, "auth_token");
  if (!auth) return text_reply(422, fmt::format("{}: {}", kShape, auth.error()));
  return PairRequest{std::move(*device), std::move(*auth)};
}

// Both tokens must belong to the same, identified account.
bool is_owner_session(std::string_view auth_token) {
  // Both lookups use the same service address. The owner's comes first and may wait for a sign-in
  // check under way; with no known owner, the presented token is not sent at all.
  const std::string base = auth_server_base_url();
  std::optional<std::string> owner = pairing_owner_user_id(base);
  if (!owner) return false;
  std::optional<std::string> presented = account_session_user_id(base, auth_token);
  return presented && *presented == *owner;
}

// The pairing itself, once the client may try.
ProxyReply pair_checked(ProxyRouterState& state, const ProxyRequest& request) {
  // Taken before the check: should the owner change meanwhile, the token is
  // issued already revoked.
  const std::uint64_t owner_epoch = pairing_owner_epoch();
  auto read = read_pair_request(request);
  if (auto* refused = std::get_if<ProxyReply>(&read)) return std::move(*refused);
  PairRequest& pair = std::get<PairRequest>(read);
  if (!pair.auth_token) {
    log_info(kService, "pair_handler: rejected — no auth_token provided");
    return empty_reply(401);
  }
  if (!is_owner_session(*pair.auth_token)) {
    log_info(kService, "pair_handler: rejected — invalid auth_token");
    return empty_reply(401);
  }
  PairingToken entry{random_uuid_hex(), std::move(pair.device_name), unix_seconds(now()), owner_epoch};
  // Copied out first, because the entry is moved into the list before the answer is built.
  const std::string token = entry.token;
  {
    // Taken only for the append, after the account lookups, so nobody waits for this lock while
    // the service is asked.
    std::unique_lock guard(state.tokens_lock);
    state.tokens.push_back(std::move(entry));
  }
  log_info(kService, "pair_handler: generated new pairing token (auth verified)");
  ordered_json answer = {{"token", token}, {"expiresIn", 300}};
  Result<std::string> text = to_compact_json(answer);
  return {200, "application/json", text ? *text : "null"};
}

}  // namespace

std::string random_uuid_hex() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Only the high bits are replaced: 0xab becomes 0x4b here, and 0xff becomes 0xbf in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC variant
  std::string hex;
  // Padded to two digits, so the result has 32 characters, without dashes.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

ProxyReply pair_handler(ProxyRouterState& state, const ProxyRequest& request) {
  const PairingClient client = pairing_client_of(request);
  const auto started = PairingLimiter::Clock::now();
  // A refused attempt was not counted as under way, so this path returns without finish().
  if (auto refused = state.pairing_limiter.begin(client, started)) {
    if (refused->first_in_window) {
      log_warn(kService, fmt::format("pair_handler: too many failed pairings from {}, refusing until the "
                                     "minute is over",
                                     client.description));
    }
    ProxyReply reply = empty_reply(429);
    reply.headers.emplace_back("Retry-After", std::to_string(refused->retry_after.count()));
    return reply;
  }
  ProxyReply reply = pair_checked(state, request);
  // Only a 401 counts as a failure; a malformed body just gives its place back. The time is read
  // anew because the check may have taken a while, and a first failure opens the window at this
  // moment.
  state.pairing_limiter.finish(client, reply.status == 401, PairingLimiter::Clock::now());
  return reply;
}

}  // namespace mossling
