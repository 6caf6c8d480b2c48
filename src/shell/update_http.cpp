/*
 * Turns the updater's two kinds of request into capped downloads: one collects a short answer in
 * memory, the other streams the body to a descriptor and returns only its size.
 */
#include "shell/update_http.hpp"

#include "core/capped_download.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

constexpr const char* kUserAgent = "mossling-updater";

}  // namespace

Result<HttpAnswer> update_http_get(const std::string& url) {
  CappedDownloadRequest request;
  request.url = url;
  request.max_bytes = kUpdateCheckMaxBytes;
  request.time_limit = timing().update_check_limit;
  // The caller tells 204 and 200 from other statuses itself, so none is an error here.
  request.accepted = AcceptedStatus::any;
  request.user_agent = kUserAgent;
  CappedDownload answer = capped_download(request);
  if (!answer) return Err{answer.error()};
  return HttpAnswer{answer->status, std::move(answer->body)};
}

Result<std::uint64_t> update_http_download(const std::string& url, std::uint64_t max_bytes, const DownloadSink& sink,
                                           int fd) {
  CappedDownloadRequest request;
  request.url = url;
  request.max_bytes = max_bytes;
  request.time_limit = timing().update_download_limit;
  // Ends a transfer that has gone silent, which the total limit alone would let hang until it ran
  // out.
  request.stall_limit = timing().update_download_stall;
  request.user_agent = kUserAgent;
  request.on_start = sink.started;
  request.on_chunk = sink.chunk;
  request.to_fd = fd;
  CappedDownload answer = capped_download(request);
  if (!answer) return Err{answer.error()};
  return answer->size;
}

}  // namespace mossling
