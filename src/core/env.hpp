#pragma once
// The application is configured by environment variables rather than by a
// settings file of its own. These readers look at the environment as it is at
// the moment of the call (no caching), so they also see what start-up added.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mossling {

// Where the vendor account service lives when neither NEXT_PUBLIC_AUTH_SERVER_URL
// nor AUTH_SERVER_URL is set. A deployment sets its own address at build time
// (CMake cache variable MOSSLING_AUTH_SERVER_DEFAULT); the default lies under a
// reserved name so that an unconfigured build never talks to a stranger.
extern const char kBuiltInAuthServerUrl[];

// The keyring password handed to the Google-account tool when
// MOSSLING_GOG_KEYRING_PASSWORD is not set.
inline constexpr const char* kDefaultGogKeyringPassword = "quartz-pim-lanyard07";

struct EnvSnapshot {
  std::string home;
  std::optional<std::string> shell;
  std::optional<std::string> user;
  std::optional<std::string> state_dir;
  std::optional<std::string> gateway_token;
  std::optional<std::string> gateway_password;
  std::optional<std::string> managed_model_id;
  std::optional<std::string> auth_server_url;
  bool debug = false;
};

// One variable as text: absent when unset or not valid UTF-8; an empty value
// is a value.
std::optional<std::string> env_text(const char* name);

// The user's home folder from HOME, or nothing when HOME is unset, empty or
// not an absolute path: an empty one would put our files in whatever folder
// the program was started from, and the shell start-up file at "/.zshrc".
std::optional<std::string> home_text();

// Fails with "HOME not set" when there is no home folder (see home_text).
Result<EnvSnapshot> read_env_snapshot();

// NEXT_PUBLIC_AUTH_SERVER_URL, else AUTH_SERVER_URL, else the built-in address;
// every trailing "/" removed.
std::string auth_server_base_url();

// MOSSLING_GOG_KEYRING_PASSWORD, read once (start-up calls this before any
// other thread exists), else kDefaultGogKeyringPassword. Never log it.
const std::string& gog_keyring_password();

}  // namespace mossling
