/*
 * Builds the settings in layers: the defaults first, then whatever valid values the config file
 * holds, then the environment for a secret the file did not give. Each level of the JSON is
 * checked before the next is entered, so a value of the wrong type counts as absent.
 */
#include "gateway_settings.hpp"

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

// A null result stands for a missing key and for a value that is not an object alike, which lets
// callers chain lookups with one test per level.
const nlohmann::json* member_object(const nlohmann::json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::string> secret_from_auth(const nlohmann::json* auth) {
  if (auth == nullptr) return std::nullopt;
  // A present "token" decides alone, even when it is not a string.
  const char* key = auth->contains("token") ? "token" : "password";
  auto it = auth->find(key);
  if (it != auth->end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differing bits of all bytes; a single mismatch leaves `diff` nonzero to the end.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

GatewaySettings read_gateway_settings(const std::filesystem::path& home) {
  GatewaySettings s;
  auto doc = read_json5_file(config_path(home));
  const nlohmann::json* gateway = doc ? member_object(*doc, "gateway") : nullptr;
  if (gateway != nullptr) {
    auto port = gateway->find("port");
    // A port of 70000, -1 or "80" keeps the default; the range check must precede the narrowing
    // cast.
    if (port != gateway->end() && port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535) {
      s.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    }
    s.secret = secret_from_auth(member_object(*gateway, "auth"));
    const nlohmann::json* http = member_object(*gateway, "http");
    const nlohmann::json* endpoints = http ? member_object(*http, "endpoints") : nullptr;
    const nlohmann::json* responses = endpoints ? member_object(*endpoints, "responses") : nullptr;
    if (responses != nullptr) {
      auto en = responses->find("enabled");
      s.responses_enabled = en != responses->end() && en->is_boolean() && en->get<bool>();
    }
  }
  // The token variable is asked first, and the password only if that gave nothing.
  for (const char* name : {"TIDEWELL_GATEWAY_TOKEN", "TIDEWELL_GATEWAY_PASSWORD"}) {
    if (s.secret) break;
    auto v = env_value(name);
    if (v && !v->empty()) s.secret = v;
  }
  return s;
}

}  // namespace tidewell_standin
