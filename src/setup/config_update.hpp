#pragma once
// One edit of ~/.tidewell/tidewell.json by a setup command, worded the way
// those commands answer. A missing file is no error: the edit starts from an
// empty object and creates the file (0600; the .tidewell folder must exist).
// The edit holds lock_tidewell_config() from its read to its write, so no other
// edit (ours, another instance's or the gateway command line's) is lost, and the
// file is replaced atomically with its mode kept.
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// Reads the file, lets `change` edit the parsed value (of any type) and
// writes the whole value back when `change` answers true. Answers whether it
// wrote. Errors: "Failed to read {}: {}", "Cannot parse {}: {}" (nothing
// written), an error of `change` unchanged, "Failed to serialize config: {}"
// and "Failed to write {}: {}" (path, system error; also when the lock stayed
// held).
Result<bool> update_tidewell_config(std::string_view home,
                                    const std::function<Result<bool>(json& root)>& change);

// The read step alone, for an edit that words its write failure itself: the
// parsed file, or an empty object when it does not exist. Errors: "Failed to
// read {}: {}", "Cannot parse {}: {}". Call it holding lock_tidewell_config().
Result<json> read_tidewell_config_for_update(const std::filesystem::path& path);

}  // namespace mossling
