#pragma once
// tidewell.json as the gateway's command line reads and rewrites it.
#include <filesystem>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tidewell_standin {

// The tree of ~/.tidewell/tidewell.json; a missing file is an empty object.
mossling::Result<nlohmann::json> load_config(const std::filesystem::path& home);

// Under the config lock: load, apply `change`, and write the file back
// (atomically, new files 0600) when `change` answers true.
mossling::Result<void> edit_config(const std::filesystem::path& home,
                                   const std::function<mossling::Result<bool>(nlohmann::json&)>& change);

}  // namespace tidewell_standin
