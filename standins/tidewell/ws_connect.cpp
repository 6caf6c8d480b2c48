/*
 * Decides whether a parsed connect request is let in and builds the reply payload for it. The
 * checks run as protocol range, params shape, device identity, then credential, and the first that
 * fails ends the call with its message. The order matters: later steps index into params without
 * checking again, relying on the shape check, and the credential check takes a device id as proven
 * because its signature was verified before. Scopes are narrowed and a device token issued once
 * those checks have passed.
 */
#include "ws_connect.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "gateway_settings.hpp"
#include "knobs.hpp"
#include "ws_device_auth.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

constexpr long long kDefaultSignatureAgeMs = 600'000;

ConnectOutcome refuse(std::string message) {
  ConnectOutcome out;
  out.error = std::move(message);
  return out;
}

std::string text_at(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_text(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string();
}

std::vector<std::string> text_items(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Names the first field that is wrong, or nothing. Leaving out auth or device is fine, but a null
// there is refused, because contains() sees the key and is_object() fails. The fixed role is why
// the token calls further down can pass "operator" outright.
std::optional<std::string> shape_problem(const json& params) {
  if (!params.contains("client") || !has_text(params["client"], "id")) return "client.id";
  if (text_at(params, "role") != "operator") return "role";
  if (!params.contains("scopes") || !params["scopes"].is_array()) return "scopes";
  if (params.contains("auth") && !params["auth"].is_object()) return "auth";
  if (params.contains("device") && !params["device"].is_object()) return "device";
  return std::nullopt;
}

// Both ends are inclusive: 1 to 3 and 3 to 3 fit, 4 to 5 doesn't. Reading as double lets 3.0 pass
// as well as 3.
bool protocol_fits(const json& params) {
  auto lo = params.find("minProtocol"), hi = params.find("maxProtocol");
  if (lo == params.end() || hi == params.end() || !lo->is_number() || !hi->is_number()) return false;
  return lo->get<double>() <= kProtocolVersion && kProtocolVersion <= hi->get<double>();
}

// Empty when the device checks out; else the refusal's message.
std::string device_problem(const json& params, const ConnectContext& ctx) {
  const json& device = params["device"];
  auto key = base64url_decode(text_at(device, "publicKey"));
  if (!key || key->size() != 32) return "invalid connect params: device.publicKey";
  std::string id = text_at(device, "id");
  // The id must be the hash of the presented key, so a client can't claim another device's id
  // while signing with its own key.
  if (id != sha256_hex(*key)) return "device identity mismatch";
  auto at = device.find("signedAt");
  if (at == device.end() || !at->is_number()) return "invalid connect params: device.signedAt";
  auto signed_at = at->get<std::int64_t>();
  if (std::llabs(now_ms() - signed_at) > knob_int("TIDEWELL_FAKE_WS_SIGNATURE_MAX_AGE_MS", kDefaultSignatureAgeMs)) {
    return "device signature expired";
  }
  std::string nonce = text_at(device, "nonce");
  // After a challenge, only an empty nonce can be excused; a wrong non-empty one is refused
  // whatever the knobs say.
  if (ctx.challenge_nonce) {
    bool excused = nonce.empty() && (ctx.challenge_disabled || knob_flag("TIDEWELL_FAKE_WS_ACCEPT_EMPTY_NONCE"));
    if (nonce != *ctx.challenge_nonce && !excused) return "device nonce mismatch";
  } else if (!nonce.empty()) {
    return "device nonce mismatch";  // no challenge went out on this socket
  }
  // The text to verify is rebuilt from this request, with the scopes as requested rather than as
  // granted, and with the token but not the password.
  const json& client = params["client"];
  SignedConnect fields{id, text_at(client, "id"), text_at(client, "mode"), text_at(params, "role"),
                       text_items(params["scopes"]), signed_at, text_at(params.value("auth", json::object()), "token"),
                       nonce};
  auto signature = base64url_decode(text_at(device, "signature"));
  if (!signature || !ed25519_verify(*key, device_signed_text(fields), *signature)) return "device signature invalid";
  return {};
}

struct AuthCheck {
  std::string problem;  // empty when the credential is accepted
  std::string path;     // which credential let the client in
};

// Which credential a connect presented and whether it passes. The paths are
// named for the log, so tests can tell a device-token connect from a shared one.
AuthCheck check_auth(const json& params, const ConnectContext& ctx, const std::string& device_id) {
  const json auth = params.value("auth", json::object());
  std::string token = text_at(auth, "token"), password = text_at(auth, "password");
  // Without a verified device there is no id to look the token up under, so a device token alone
  // can't get such a client past a configured secret.
  bool device_token_ok = !device_id.empty() && !token.empty() && ctx.tokens.is_valid(device_id, "operator", token);
  if (!ctx.settings.secret) {
    // No credential configured: anything goes, an unknown device token included.
    return {{}, device_token_ok ? "device-token" : "open"};
  }
  const std::string& secret = *ctx.settings.secret;
  bool token_ok = !token.empty() && same_secret(token, secret);
  bool password_ok = !password.empty() && same_secret(password, secret);
  if (token_ok) return {{}, "shared-token"};
  if (device_token_ok) return {{}, "device-token"};
  // Reached when the token matched nothing. A client sending an old device token along with the
  // right password still gets in by password, unless the strict knob is on.
  if (password_ok) {
    bool stale_device_token = looks_like_device_token(token);
    if (stale_device_token && knob_flag("TIDEWELL_FAKE_WS_DEVICE_TOKEN_STRICT")) {
      return {"unauthorized: device token revoked", {}};
    }
    return {{}, "password"};
  }
  return {"unauthorized: token_mismatch", {}};
}

std::vector<std::string> granted_scopes(const json& requested) {
  std::vector<std::string> allowed = known_scopes();
  // The knob replaces the known list instead of filtering it. The added comma flushes the last
  // item: "operator.read, operator.write" yields both names, trimmed, and a value of just commas
  // allows nothing.
  if (auto only = knob("TIDEWELL_FAKE_WS_GRANT_SCOPES")) {
    std::vector<std::string> subset;
    std::string item;
    for (char c : *only + ",") {
      if (c != ',') {
        item += c;
        continue;
      }
      if (auto t = trim(item); !t.empty()) subset.push_back(t);
      item.clear();
    }
    allowed = subset;
  }
  // Keeps the request's order and drops scopes that aren't allowed or are repeated, without
  // refusing: with the default list, asking for operator.read, x, operator.read grants
  // operator.read once.
  std::vector<std::string> out;
  for (const auto& s : text_items(requested)) {
    bool known = std::find(allowed.begin(), allowed.end(), s) != allowed.end();
    if (known && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& known_scopes() {
  static const std::vector<std::string> scopes = {"operator.admin", "operator.read", "operator.write",
                                                  "operator.approvals", "operator.pairing"};
  return scopes;
}

ConnectOutcome check_connect(const json& params, const ConnectContext& ctx) {
  if (!params.is_object() || !protocol_fits(params)) {
    return refuse(fmt::format("protocol mismatch: gateway speaks protocol {}", kProtocolVersion));
  }
  if (auto problem = shape_problem(params)) return refuse("invalid connect params: " + *problem);

  std::string device_id;
  if (params.contains("device")) {
    if (auto problem = device_problem(params, ctx); !problem.empty()) return refuse(problem);
    device_id = text_at(params["device"], "id");
  } else if (knob_flag("TIDEWELL_FAKE_WS_REQUIRE_DEVICE")) {
    return refuse("invalid connect params: device required");
  }
  AuthCheck auth = check_auth(params, ctx, device_id);
  if (!auth.problem.empty()) return refuse(auth.problem);

  ConnectOutcome out;
  out.ok = true;
  out.auth_path = auth.path;
  out.device_id = device_id;
  out.granted = granted_scopes(params["scopes"]);
  out.payload = {{"protocol", kProtocolVersion},
                 {"server", {{"name", "stand-in-gateway"}, {"version", "0.0.0-test"}, {"connId", ctx.conn_id}}},
                 {"policy", {{"maxPayload", 1048576}, {"tickIntervalMs", 15000}}}};
  // The token is issued for the granted scopes, not the requested ones. When the store fails, the
  // outcome filled in above is dropped and the client is refused.
  if (!device_id.empty()) {
    auto token = ctx.tokens.issue(device_id, "operator", out.granted, knob_flag("TIDEWELL_FAKE_WS_ROTATE_DEVICE_TOKEN"));
    if (!token) return refuse(fmt::format("device token store failed: {}", token.error()));
    out.payload["auth"] = {{"deviceToken", *token}, {"role", "operator"}, {"scopes", out.granted}};
  }
  return out;
}

}  // namespace tidewell_standin
