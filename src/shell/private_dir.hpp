#pragma once
// Folders only this user may enter: the web view keeps the account token and
// the device identity in its data folder.
#include <filesystem>

#include "core/result.hpp"

namespace mossling {

// Creates `dir` (and missing parents) and leaves it with mode 0700, also
// when it existed with a looser mode.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace mossling
