/*
 * Edits the settings file in one locked pass: lock, read, change in memory, serialise, write. Each
 * step returns early with its own error, so the file is written only once everything before has
 * succeeded. The lock is a local of the update function and therefore outlives the write.
 */
#include "setup/config_update.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/json5.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {

Result<json> read_tidewell_config_for_update(const std::filesystem::path& path) {
  // No metadata (normally: no file yet) means a fresh configuration.
  if (struct stat st{}; ::stat(path.c_str(), &st) != 0) return json::object();
  // A file that exists but cannot be read must stop the edit: starting from an empty object here
  // would replace the user's settings with the edit alone.
  Result<std::string> text = read_text_file(path);
  if (!text) return Err(fmt::format("Failed to read {}: {}", path.string(), text.error()));
  Result<json> parsed = parse_json5(*text);
  if (!parsed) return Err(fmt::format("Cannot parse {}: {}", path.string(), parsed.error()));
  return parsed;
}

Result<bool> update_tidewell_config(std::string_view home,
                                    const std::function<Result<bool>(json& root)>& change) {
  const std::filesystem::path path = tidewell_config_path(home);
  Result<TidewellConfigLock> lock = lock_tidewell_config(path);
  if (!lock) return Err(fmt::format("Failed to write {}: {}", path.string(), lock.error()));
  Result<json> root = read_tidewell_config_for_update(path);
  if (!root) return Err(root.error());
  Result<bool> changed = change(*root);
  // An error and a plain false both leave here, so whatever `change` did to root is dropped.
  if (!changed || !*changed) return changed;
  Result<std::string> serialised = to_pretty_json(*root);
  if (!serialised) return Err(fmt::format("Failed to serialize config: {}", serialised.error()));
  Result<void> written = write_tidewell_config_text(path, *serialised);
  if (!written) return Err(fmt::format("Failed to write {}: {}", path.string(), written.error()));
  return true;
}

}  // namespace mossling
