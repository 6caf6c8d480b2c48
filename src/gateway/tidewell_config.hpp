#pragma once
// The gateway's configuration file, ~/.tidewell/tidewell.json: how every part
// of the application reads it, edits it and finds the gateway through it.
//
// - Reading: JSON5 into a json tree (object keys sorted byte-wise).
// - Writing: the whole tree as two-blank JSON, keys sorted, no final line
//   feed, replaced atomically (temp file beside it, fsync, rename; a
//   symlinked file is replaced at its target; the file is 0600 afterwards,
//   whatever its mode was, because it holds credentials). Only a regular or missing
//   file is replaced: a named pipe, device, socket or folder there is "not a
//   regular file".
// - Edits run one at a time: an edit holds lock_tidewell_config() from its
//   read to its write (edit_tidewell_config does that for you), so two edits
//   never lose each other's change. The lock is an in-process one plus an
//   flock on "tidewell.json.lock", which the gateway's own command line and
//   other instances of this program take too. Never hold it across a child
//   process or a network call. It is waited for only so long (see
//   core/file_lock.hpp); an edit that does not get it fails as its write would.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_result.hpp"
#include "core/env.hpp"
#include "core/file_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// The port the gateway listens on when its configuration names none.
inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

// home/.tidewell/tidewell.json (TIDEWELL_STATE_DIR plays no part here).
std::filesystem::path tidewell_config_path(std::string_view home);

// The most a whole-file read of a gateway or configuration file takes in: as
// much as JSON from outside may hold, far above any real one.
inline constexpr std::uint64_t kMaxGatewayFileBytes = JsonLimits{}.max_bytes;

// The whole file as text, opened through open_outside_file (never waits on a
// named pipe; a regular file only). Errors: the system's text, "not a regular
// file (...)", "file is larger than {} bytes", "stream did not contain valid
// UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = kMaxGatewayFileBytes);

// The serialised form the writer puts on disk.
Result<std::string> tidewell_config_text(const json& root);

// Writes `root` to `path` (see the top of this file). Errors: "JSON
// serialize: {}", "Cannot write tidewell.json: {}". Call it while holding
// lock_tidewell_config() when the tree came from the file.
Result<void> write_tidewell_config(const std::filesystem::path& path, const json& root);

// The same write for text already serialised, for callers that word their
// own failures: the error is the system's text alone.
Result<void> write_tidewell_config_text(const std::filesystem::path& path, std::string_view text);

// After the gateway's own command line put a credential in tidewell.json
// (the gateway keeps the file's mode): the file is made 0600 when it is
// readable by others, at its target when it is a link; nothing when there is
// none. Failures are logged: the credential is written either way.
void make_tidewell_config_private(std::string_view home);

// The lock of edits of the tidewell.json at `path`, held for the object's
// life. Error: kLockedByAnotherEdit, once the wait for it ran out.
using TidewellConfigLock = EditLock;
Result<TidewellConfigLock> lock_tidewell_config(const std::filesystem::path& path);

// One whole edit under the lock: read, parse, check the root is an object,
// let `change` edit it (answering whether it changed anything), and write
// when it did. Errors: "Cannot read tidewell.json: {}", "Cannot parse
// tidewell.json: {}", "tidewell.json root is not an object", an error of
// `change` unchanged, and the writer's two texts ("Cannot write tidewell.json:
// {}" also when the lock stayed held). Answers whether it wrote.
Result<bool> edit_tidewell_config(std::string_view home,
                                  const std::function<Result<bool>(json& root)>& change);

// The raw configuration for the page: compact sorted JSON of
// $TIDEWELL_STATE_DIR/tidewell.json (the value as given) or
// $HOME/.tidewell/tidewell.json. Never fails: problems are exit code 1 with
// "HOME not set", "Failed to read {}: {}" or "Failed to parse config: {}".
CommandResult read_tidewell_config_raw();

// gateway.port of home's tidewell.json when it is a whole number from 0 to
// 65535; kDefaultGatewayPort for everything else (no file, bad JSON5, ...).
std::uint16_t read_gateway_port(std::string_view home);

// The same for this process's home folder; kDefaultGatewayPort without one.
std::uint16_t configured_gateway_port();

// How to reach the gateway's HTTP interface.
struct GatewayConnectionConfig {
  std::string base_url;              // "http://127.0.0.1:<port>"
  std::optional<std::string> token;  // never log it
  bool responses_enabled = false;    // gateway.http.endpoints.responses.enabled
};

// Reads home's tidewell.json. The credential is gateway.auth.token, or
// gateway.auth.password only when token is absent (a string either way);
// without one from the file, TIDEWELL_GATEWAY_TOKEN then
// TIDEWELL_GATEWAY_PASSWORD of the snapshot. Errors: "Could not read config:
// {}", "Invalid JSON5 in tidewell.json: {}". Logs under "tidewell-chat".
Result<GatewayConnectionConfig> read_gateway_config(const EnvSnapshot& snap);

// Makes plugins.entries.<name>.enabled true, creating the objects on the way.
// False when it was true already or a step on the way is not an object (the
// objects created before that step stay). The caller writes when true.
bool enable_plugin_entry(json& root, std::string_view name);

// Removes the member "chrome" of a browser-profiles object.
void remove_chrome_profile(json& profiles);

// Whether `list` (an array) holds an element equal to `value` as a whole.
bool json_list_contains(const json& value, const json& list);

}  // namespace mossling
