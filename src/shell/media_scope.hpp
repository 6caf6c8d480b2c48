#pragma once
// The asset protocol's scope: the page may load files of the gateway's media
// folder ($HOME/.tidewell/media, where chat attachments and agent-written
// media live) through asset://localhost/<the whole path percent-encoded>,
// and nothing else.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// The real path of the regular file that `raw_path` (the URL's path after
// the host, still percent-encoded) names, when it lies below the real path of
// home/.tidewell/media. Both sides are resolved first, so "..", symbolic
// links and encoded slashes cannot step outside; missing files, folders and
// other non-regular files are refused too.
Result<std::filesystem::path> resolve_media_asset(std::string_view raw_path, std::string_view home);

}  // namespace mossling
