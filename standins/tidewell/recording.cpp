/*
 * Appends JSON records to the file named by TIDEWELL_FAKE_RECORD, which is looked up on each call.
 * record_invocation gathers arguments, stdin, working directory and a fixed set of environment
 * variables, then passes them to record_json_line, which other code can also call directly. A file
 * that cannot be opened is skipped silently.
 */
#include "recording.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "gateway_log.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

// Variables whose values the app sets or passes through. Credentials are
// recorded only as present, never in clear.
constexpr const char* kPlainVars[] = {"HOME", "PATH", "SHELL", "USER", "TIDEWELL_STATE_DIR",
                                      "TIDEWELL_PATH_BOOTSTRAPPED", "BUN_INSTALL", "NPM_CONFIG_PREFIX",
                                      "PYTHONHOME", "GIT_EXEC_PATH"};
constexpr const char* kSecretVars[] = {"TIDEWELL_GATEWAY_TOKEN", "TIDEWELL_GATEWAY_PASSWORD"};

}  // namespace

void record_json_line(const nlohmann::json& line) {
  auto file = env_value("TIDEWELL_FAKE_RECORD");
  if (!file || file->empty()) return;
  // Arguments and stdin may hold invalid UTF-8; the replace handler substitutes U+FFFD where the
  // default handler would throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // O_APPEND puts each write at the current end of the file, so processes sharing it do not
  // overwrite each other's lines.
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_fd(fd, text);
  ::close(fd);
}

void record_invocation(int argc, char** argv, const std::optional<std::string>& stdin_text) {
  if (!env_value("TIDEWELL_FAKE_RECORD")) return;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  nlohmann::json env = nlohmann::json::object();
  for (const char* name : kPlainVars) {
    if (auto v = env_value(name)) env[name] = *v;
  }
  for (const char* name : kSecretVars) {
    if (env_value(name)) env[name] = "<set>";
  }
  std::error_code ec;
  // The error_code overload does not throw when the directory has been deleted; cwd is then
  // recorded as an empty string.
  auto cwd = std::filesystem::current_path(ec);
  nlohmann::json line = {{"program", argc > 0 ? argv[0] : ""},
                         {"argv", args},
                         {"stdin", stdin_text ? nlohmann::json(*stdin_text) : nlohmann::json(nullptr)},
                         {"cwd", ec ? std::string() : cwd.string()},
                         {"env", env}};
  record_json_line(line);
}

}  // namespace tidewell_standin
