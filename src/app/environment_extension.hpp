#pragma once
// With a runtimes folder, start-up extends the process environment once so
// that every child process finds the bundled tools. The changes are computed
// by a pure function and applied before any other thread exists (setenv is
// not safe against concurrent getenv).
#include <string>
#include <string_view>
#include <vector>

namespace mossling {

struct EnvChange {
  std::string name;
  std::string value;
  bool operator==(const EnvChange&) const = default;
};

// What the extension reads, each read once.
struct EnvExtensionInputs {
  std::string home;  // "" when HOME is unset or not valid UTF-8
  std::string path;  // "" when PATH is unset or not valid UTF-8
  std::string auth_base_url;     // auth_server_base_url()
  std::string keyring_password;  // gog_keyring_password()
  bool git_core_dir_exists = false;  // {runtimes}/git/libexec/git-core is a folder
};

// The variables to set, in the order to set them. Plain concatenation:
// nothing is quoted or escaped.
std::vector<EnvChange> environment_extension(std::string_view runtimes,
                                             const EnvExtensionInputs& in);

// Reads the inputs from the environment and the file system.
EnvExtensionInputs read_env_extension_inputs(std::string_view runtimes);

// Sets the changes (read_env_extension_inputs + environment_extension). Call
// once, before any other thread starts.
void apply_environment_extension(std::string_view runtimes);

}  // namespace mossling
