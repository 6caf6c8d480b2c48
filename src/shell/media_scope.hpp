#pragma once
// The asset protocol's scope: the page may load files of the gateway's media
// folder ($HOME/.tidewell/media, where chat attachments and agent-written
// media live) through asset://localhost/<the whole path percent-encoded>,
// and nothing else.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

// An open regular file of the media folder, ready to be served.
struct MediaFile {
  UniqueFd fd;
  std::filesystem::path path;  // as requested, for its type
  std::uint64_t size = 0;
};

// Opens the regular file that `raw_path` (the URL's path after the host, still
// percent-encoded) names below home/.tidewell/media. The file is opened once,
// relative to the media folder, by a lookup the kernel keeps beneath it (".." and
// links that lead out are refused, links that stay inside work), so swapping a
// folder for a link while the request runs cannot reach outside; missing files,
// folders and other non-regular files are refused too.
Result<MediaFile> open_media_asset(std::string_view raw_path, std::string_view home);

}  // namespace mossling
