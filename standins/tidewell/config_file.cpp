/*
 * Loads the config tree and rewrites it through a callback. An edit takes the lock, loads, lets
 * the callback change the tree in memory, and writes when the answer is true. A load error, a
 * callback error or a false answer therefore leaves the file as it was.
 */
#include "config_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

Result<nlohmann::json> load_config(const fs::path& home) {
  fs::path path = config_path(home);
  std::error_code ec;
  if (!fs::exists(path, ec)) return nlohmann::json::object();
  auto doc = read_json5_file(path);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err(fmt::format("Config root is not an object: {}", path.string()));
  return std::move(*doc);
}

Result<void> edit_config(const fs::path& home, const std::function<Result<bool>(nlohmann::json&)>& change) {
  fs::path path = config_path(home);
  // Taken before the load and held until after the write; otherwise two edits could load the same
  // tree and the later write would lose the earlier change.
  FileLock lock(path);
  auto doc = load_config(home);
  if (!doc) return Err(doc.error());
  auto changed = change(*doc);
  if (!changed) return Err(changed.error());
  if (!*changed) return {};
  // The file holds the gateway's credentials: a new one is private to the user.
  return write_json_file(path, *doc, 0600);
}

// `parts` must hold at least one segment, because the last is used without a check, and `doc` must
// be an object, which load_config ensures.
Result<void> set_config_path(nlohmann::json& doc, const std::vector<std::string>& parts, nlohmann::json value) {
  nlohmann::json* cur = &doc;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    nlohmann::json& next = (*cur)[parts[i]];
    if (next.is_null()) next = nlohmann::json::object();
    if (!next.is_object()) {
      auto end = parts.begin() + static_cast<long>(i) + 1;
      return Err(fmt::format("Cannot set {}: {} is not an object", fmt::join(parts, "."),
                             fmt::join(parts.begin(), end, ".")));
    }
    cur = &next;
  }
  (*cur)[parts.back()] = std::move(value);
  return {};
}

}  // namespace tidewell_standin
