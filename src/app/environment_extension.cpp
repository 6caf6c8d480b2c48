/*
 * Extends the process environment so that child processes find the bundled tools and their
 * settings. Control runs in three steps: the inputs are read, the list of changes is computed from
 * them alone, and each change is set. Reading is finished before the first change is made, so the
 * new PATH is built on the old one; a second run would add the folders again.
 */
#include "app/environment_extension.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/env.hpp"

namespace mossling {

std::vector<EnvChange> environment_extension(std::string_view runtimes,
                                             const EnvExtensionInputs& in) {
  const std::string npm_prefix = fmt::format("{}/.tidewell/npm-global", in.home);
  // Bundled folders come first and therefore win over the same tool elsewhere. With runtimes /r,
  // home /h and path /usr/bin, PATH runs from /r/git/bin to /r/uv/bin, then
  // /h/.tidewell/npm-global/bin, then /usr/bin.
  std::vector<EnvChange> changes = {
      {"PATH", fmt::format("{0}/git/bin:{0}/node/bin:{0}/bun/bin:{0}/gog/bin:{0}/python/bin:"
                           "{0}/uv/bin:{1}/bin:{2}",
                           runtimes, npm_prefix, in.path)},
      {"BUN_INSTALL", ""},
      {"NPM_CONFIG_PREFIX", npm_prefix},
      {"TIDEWELL_PATH_BOOTSTRAPPED", "1"},
      {"GOG_CREDENTIALS_URL", fmt::format("{}/api/auth/google-credentials", in.auth_base_url)},
      {"GOG_KEYRING_PASSWORD", in.keyring_password},
      {"GOG_KEYRING_BACKEND", "file"},
  };
  if (in.git_core_dir_exists) {
    changes.push_back({"GIT_EXEC_PATH", fmt::format("{}/git/libexec/git-core", runtimes)});
  }
  return changes;
}

EnvExtensionInputs read_env_extension_inputs(std::string_view runtimes) {
  EnvExtensionInputs in;
  in.home = home_text().value_or("");
  in.path = env_text("PATH").value_or("");
  in.auth_base_url = auth_server_base_url();
  in.keyring_password = gog_keyring_password();
  // With an error code, a failed lookup gives false instead of throwing.
  std::error_code ec;
  in.git_core_dir_exists =
      std::filesystem::is_directory(fmt::format("{}/git/libexec/git-core", runtimes), ec);
  return in;
}

void apply_environment_extension(std::string_view runtimes) {
  for (const EnvChange& change : environment_extension(runtimes, read_env_extension_inputs(runtimes)))
    ::setenv(change.name.c_str(), change.value.c_str(), 1);
}

}  // namespace mossling
