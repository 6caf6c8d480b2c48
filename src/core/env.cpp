/*
 * Takes the program's settings from the process environment, with every lookup going through one
 * reader that treats text that is not valid UTF-8 as unset. The snapshot gathers the values in one
 * pass and fails only for want of a usable home folder. The account address and the keyring
 * password can also be asked for alone, and only the password is kept after its first read.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

#ifndef MOSSLING_AUTH_SERVER_DEFAULT
#define MOSSLING_AUTH_SERVER_DEFAULT "https://account.mossling.invalid"
#endif

namespace mossling {

const char kBuiltInAuthServerUrl[] = MOSSLING_AUTH_SERVER_DEFAULT;

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  // Copied at once, since a later setenv or putenv may change the storage getenv points into.
  std::string value(raw);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::string> home_text() {
  std::optional<std::string> home = env_text("HOME");
  if (!home || !home->starts_with('/')) return std::nullopt;
  return home;
}

Result<EnvSnapshot> read_env_snapshot() {
  std::optional<std::string> home = home_text();
  if (!home) return Err("HOME not set");
  EnvSnapshot snap;
  snap.home = std::move(*home);
  snap.shell = env_text("SHELL");
  snap.user = env_text("USER");
  snap.state_dir = env_text("TIDEWELL_STATE_DIR");
  snap.gateway_token = env_text("TIDEWELL_GATEWAY_TOKEN");
  snap.gateway_password = env_text("TIDEWELL_GATEWAY_PASSWORD");
  snap.managed_model_id = env_text("MOSSLING_MANAGED_MODEL_ID");
  snap.auth_server_url = env_text("NEXT_PUBLIC_AUTH_SERVER_URL");
  // An empty first variable counts as set, so it blocks this fallback.
  if (!snap.auth_server_url) snap.auth_server_url = env_text("AUTH_SERVER_URL");
  std::optional<std::string> debug = env_text("MOSSLING_DEBUG");
  snap.debug = debug && (*debug == "true" || *debug == "1");
  return snap;
}

std::string auth_server_base_url() {
  std::optional<std::string> url = env_text("NEXT_PUBLIC_AUTH_SERVER_URL");
  if (!url) url = env_text("AUTH_SERVER_URL");
  std::string base = url ? std::move(*url) : std::string(kBuiltInAuthServerUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

const std::string& gog_keyring_password() {
  // Later changes to the variable go unnoticed, and the returned reference stays good until the
  // program exits.
  static const std::string password = [] {
    std::optional<std::string> set = env_text("MOSSLING_GOG_KEYRING_PASSWORD");
    return set ? std::move(*set) : std::string(kDefaultGogKeyringPassword);
  }();
  return password;
}

}  // namespace mossling
