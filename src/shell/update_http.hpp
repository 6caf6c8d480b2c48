#pragma once
// The updater's two requests, both through the capped download: the update
// service's answer, and the artifact's bytes as they stream in. Each is
// bounded in size and in time, so an endless or trickling answer ends in an
// error instead of holding memory or the update for ever.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mossling {

// The most the update service's answer may hold (a manifest is a few hundred bytes).
inline constexpr std::uint64_t kUpdateCheckMaxBytes = 1024 * 1024;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET `url`; any status is an answer, a transport failure or an answer over
// the limits (kUpdateCheckMaxBytes, Timing::update_check_limit) the error.
Result<HttpAnswer> update_http_get(const std::string& url);

struct DownloadSink {
  // Once, when the answer's body starts: its length when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every piece of the body as it arrives.
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// GET `url` expecting 200; the whole body, at most `max_bytes`, within
// Timing::update_download_limit and never silent for update_download_stall,
// written to the open file `fd` as it arrives (an artifact of hundreds of
// megabytes is never held in memory). The number of bytes written.
Result<std::uint64_t> update_http_download(const std::string& url, std::uint64_t max_bytes, const DownloadSink& sink,
                                           int fd);

}  // namespace mossling
