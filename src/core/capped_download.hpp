#pragma once
// One HTTP(S) GET from an outside service, bounded in every direction: the
// body may hold at most `max_bytes`, the whole exchange may take at most
// `time_limit`, and a transfer that receives nothing for `stall_limit` is
// given up. libcurl underneath: the system's certificate store and proxy
// settings; redirects are followed to https addresses only.
//
// Every download from outside goes through here, so that an endless or
// trickling answer is a clear error instead of memory or time without end.
//
//   CappedDownloadRequest request;
//   request.url = url;
//   request.max_bytes = 1 << 20;
//   request.time_limit = std::chrono::seconds(60);
//   CappedDownload answer = capped_download(request);
//   if (!answer) return Err{answer.error()};
//   use(answer->body);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mossling {

enum class AcceptedStatus {
  // Only a 200 answer is read; any other status is a failure (the body is not read).
  only_200,
  // An answer of any status is read (and capped the same way); the caller looks at it.
  any,
  // An answer below 400 is read, as a command-line client told to fail on
  // HTTP errors reads it; 400 and above are failures.
  below_400,
};

struct CappedDownloadRequest {
  std::string url;
  // Extra request headers, "Name: value" (an authorisation header, say). They
  // stay inside this process: no command line or log line ever shows them.
  std::vector<std::string> headers;
  // The most body bytes accepted. A larger Content-Length is refused before
  // the body is read; a body that grows past it is cut off.
  std::uint64_t max_bytes = 0;
  // The whole exchange, from connecting to the last byte.
  std::chrono::milliseconds time_limit{60000};
  // No byte for this long (the answer's head included) ends the transfer;
  // nullopt: only the overall limit applies.
  std::optional<std::chrono::milliseconds> stall_limit;
  std::chrono::milliseconds connect_limit{30000};
  AcceptedStatus accepted = AcceptedStatus::only_200;
  // Redirects to https addresses are followed; false: a redirect is the answer.
  bool follow_redirects = true;
  // Where the body goes: nullopt keeps it in memory (CappedDownloadAnswer::body);
  // a path gets a new file (mode 0600, an existing one is replaced), which is
  // removed again when the download fails.
  std::optional<std::filesystem::path> to_file;
  // Or a file the caller has open: the body is written from the descriptor's
  // current position, and the descriptor stays the caller's (nothing is
  // removed on failure). Takes the place of to_file.
  std::optional<int> to_fd;
  // Once, when an accepted answer's body starts: its length when the server
  // gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // For every piece of the body as it arrives, with its length.
  std::function<void(std::uint64_t chunk_length)> on_chunk;
  std::string user_agent = "mossling";
};

struct CappedDownloadAnswer {
  long status = 0;
  // The body, when it was kept in memory.
  std::string body;
  // Body bytes received.
  std::uint64_t size = 0;
  std::optional<std::uint64_t> content_length;
};

struct CappedDownloadFailure {
  enum class Reason {
    status,      // a status other than the accepted ones
    too_large,   // the body is larger than max_bytes
    time_limit,  // not complete within time_limit
    stalled,     // nothing received for stall_limit
    transport,   // connection, TLS, protocol or a refused redirect
    file,        // the file target cannot be written
  };
  Reason reason = Reason::transport;
  // A whole sentence naming the URL, for the caller to put after its own words.
  std::string text;
  // The HTTP status (Reason::status; 0 when none was received).
  long status = 0;
  // libcurl's result code, for callers that report failures as curl's own
  // command line does; the limits map onto CURLE_FILESIZE_EXCEEDED (63) and
  // CURLE_OPERATION_TIMEDOUT (28).
  int curl_code = 0;
};

// The answer or why there is none; reads like Result<T>.
class [[nodiscard]] CappedDownload {
 public:
  CappedDownload(CappedDownloadAnswer answer) : v_(std::move(answer)) {}
  CappedDownload(CappedDownloadFailure failure) : v_(std::move(failure)) {}

  explicit operator bool() const { return v_.index() == 0; }
  CappedDownloadAnswer& operator*() { return std::get<0>(v_); }
  const CappedDownloadAnswer& operator*() const { return std::get<0>(v_); }
  CappedDownloadAnswer* operator->() { return &std::get<0>(v_); }
  const CappedDownloadAnswer* operator->() const { return &std::get<0>(v_); }
  const CappedDownloadFailure& failure() const { return std::get<1>(v_); }
  const std::string& error() const { return failure().text; }

 private:
  std::variant<CappedDownloadAnswer, CappedDownloadFailure> v_;
};

// Blocks the calling thread until the download ends; call it from the
// blocking pool or a task, never from the window's thread.
CappedDownload capped_download(const CappedDownloadRequest& request);

// A byte count as people read it: "1 MiB", "300 KiB", "1500 bytes".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace mossling
