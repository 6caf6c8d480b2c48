#pragma once
// The updater's two requests over HTTPS (libcurl: the system's certificate
// store and proxy settings): the update service's answer, and the artifact's
// bytes as they stream in. Redirects are followed to https addresses only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mossling {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET `url`; any status is an answer, a transport failure is the error.
Result<HttpAnswer> update_http_get(const std::string& url);

struct DownloadSink {
  // Once, when the answer's body starts: its length when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every piece of the body as it arrives.
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// GET `url` expecting 200; the whole body.
Result<std::string> update_http_download(const std::string& url, const DownloadSink& sink);

}  // namespace mossling
