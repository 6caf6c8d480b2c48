#pragma once
// tidewell.json as the gateway's command line reads and rewrites it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tidewell_standin {

// The tree of ~/.tidewell/tidewell.json; a missing file is an empty object.
mossling::Result<nlohmann::json> load_config(const std::filesystem::path& home);

// Under the config lock: load, apply `change`, and write the file back
// (atomically, new files 0600) when `change` answers true.
mossling::Result<void> edit_config(const std::filesystem::path& home,
                                   const std::function<mossling::Result<bool>(nlohmann::json&)>& change);

// Puts `value` at the key path `parts` (each one object key), making missing
// and null members on the way empty objects. A member on the way that holds
// another type is left alone: "Cannot set a.b.c: a.b is not an object".
mossling::Result<void> set_config_path(nlohmann::json& doc, const std::vector<std::string>& parts,
                                       nlohmann::json value);

}  // namespace tidewell_standin
