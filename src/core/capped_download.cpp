/*
 * Runs one blocking libcurl transfer and turns its outcome into an answer or a typed failure. The
 * callbacks share one Transfer: body pieces pass the status check and the size cap before they
 * reach memory or a descriptor, while headers and body pieces both refresh the time the stall
 * check reads. A callback that ends the transfer records its reason first, because libcurl itself
 * then reports only a generic code. When the perform returns, finish picks the result, and only
 * after that is a file target closed and, on failure, removed.
 */
#include "core/capped_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "core/curl_sockets.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

using Clock = std::chrono::steady_clock;
using Reason = CappedDownloadFailure::Reason;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whole seconds are shown as such: 60000 becomes "60 s", 1500 stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// One transfer's bookkeeping, shared with libcurl's callbacks.
struct Transfer {
  const CappedDownloadRequest* request = nullptr;
  CURL* curl = nullptr;
  UniqueFd file;     // the file of to_file, ours to close
  int sink_fd = -1;  // where the body goes; -1: into answer.body
  CappedDownloadAnswer answer;
  bool started = false;
  Clock::time_point last_activity = Clock::now();
  // Set by a callback that ended the transfer on purpose.
  std::optional<CappedDownloadFailure> stopped;

  // Takes the status known so far, so it is 0 when the transfer ends before on_body has read one.
  void stop(Reason reason, std::string text, int curl_code) {
    stopped = CappedDownloadFailure{reason, std::move(text), answer.status, curl_code};
  }

  // Runs once per accepted answer, from on_body at the first piece or from finish when no piece
  // came. libcurl gives -1 for an unknown length, which leaves content_length empty.
  void start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) answer.content_length = static_cast<std::uint64_t>(length);
    if (request->on_start) request->on_start(answer.content_length);
  }

  bool accepted(long status) const {
    switch (request->accepted) {
      case AcceptedStatus::any: return true;
      case AcceptedStatus::below_400: return status < 400;
      case AcceptedStatus::only_200: break;
    }
    return status == 200;
  }

  // On a failed write the reason is recorded here, so the caller only has to end the transfer.
  bool store(const char* data, std::size_t n) {
    if (sink_fd < 0) {
      answer.body.append(data, n);
      return true;
    }
    Result<void> written = write_all(sink_fd, std::string_view(data, n));
    if (!written) {
      stop(Reason::file, fmt::format("{}: cannot write {}: {}", request->url, target_name(*request), written.error()),
           CURLE_WRITE_ERROR);
    }
    return written.ok();
  }

  static std::string target_name(const CappedDownloadRequest& r) {
    return r.to_file ? r.to_file->string() : "the download's file";
  }
};

std::string too_large_text(const Transfer& t) {
  return fmt::format("{}: the answer is larger than the {} allowed", t.request->url,
                     byte_size_text(t.request->max_bytes));
}

// Returning a count other than the one received makes libcurl abort, so each refusal below records
// its reason and returns 0. The status is checked at the first piece, before anything is stored or
// reported through on_start.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  if (!t.started) {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.answer.status);
    if (!t.accepted(t.answer.status)) {
      t.stop(Reason::status, fmt::format("{} answered HTTP {}", t.request->url, t.answer.status),
             CURLE_HTTP_RETURNED_ERROR);
      return 0;  // ends the transfer
    }
    t.start();
  }
  // answer.size never exceeds max_bytes, so the subtraction cannot wrap, as adding n to the size
  // could. With a cap of 1000 and 900 received, a piece of 100 passes and one of 101 is refused
  // whole.
  if (n > t.request->max_bytes - t.answer.size) {
    t.stop(Reason::too_large, too_large_text(t), CURLE_FILESIZE_EXCEEDED);
    return 0;
  }
  if (!t.store(data, n)) return 0;
  t.answer.size += n;
  if (n > 0 && t.request->on_chunk) t.request->on_chunk(n);
  return n;
}

// Headers are not kept, but they count as activity for the stall limit. The full length must be
// returned or libcurl aborts.
size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return size * count;
}

// libcurl calls this often while bytes flow and about once a second while
// none do: the place to notice a stalled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const std::optional<std::chrono::milliseconds> stall = t.request->stall_limit;
  if (!stall || Clock::now() - t.last_activity < *stall) return 0;
  t.stop(Reason::stalled,
         fmt::format("{}: the transfer stalled (nothing received for {})", t.request->url, duration_text(*stall)),
         CURLE_OPERATION_TIMEDOUT);
  // Any value but 0 makes libcurl abort the transfer; finish then reports the stall recorded
  // above.
  return 1;
}

void set_options(CURL* c, const CappedDownloadRequest& r, Transfer& t, curl_slist* headers, char* error) {
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  open_curl_sockets_close_on_exec(c);
  // Without this libcurl may use signals to time out name lookups, which does not work in a
  // program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.time_limit.count()));
  // A Content-Length above the cap is refused before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
  // libcurl keeps the pointer and does not copy the list, so the list must outlive the perform.
  if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line on_progress would never run and
  // stall_limit would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

// Whether a time-out of libcurl was the overall limit, not the connect limit.
bool overall_limit_passed(const Transfer& t) {
  // libcurl uses one code for both limits. The connect time stays 0 until a connection stands, so
  // a time-out with 0 is put down to the connect limit, unless the overall limit is no longer than
  // that: 10 s against 30 s can only be the overall one.
  curl_off_t connected = 0;
  curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
  return connected > 0 || t.request->time_limit <= t.request->connect_limit;
}

// Why libcurl's own result ended the transfer.
CappedDownloadFailure curl_failure(const Transfer& t, CURLcode code, const char* error) {
  const CappedDownloadRequest& r = *t.request;
  const int curl_code = static_cast<int>(code);
  if (code == CURLE_FILESIZE_EXCEEDED) return {Reason::too_large, too_large_text(t), t.answer.status, curl_code};
  if (code == CURLE_OPERATION_TIMEDOUT && overall_limit_passed(t)) {
    return {Reason::time_limit,
            fmt::format("{}: no complete answer within {}", r.url, duration_text(r.time_limit)), t.answer.status,
            curl_code};
  }
  // The buffer starts out empty and libcurl may leave it so; the code's general text then stands
  // in.
  return {Reason::transport, fmt::format("{}: {}", r.url, error[0] != '\0' ? error : curl_easy_strerror(code)),
          t.answer.status, curl_code};
}

CappedDownload finish(Transfer& t, CURLcode code, const char* error) {
  // An answer without a body never reaches on_body, so the status is checked again here and
  // on_start is still called.
  if (code == CURLE_OK) {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.answer.status);
    if (!t.accepted(t.answer.status)) {
      return CappedDownloadFailure{Reason::status, fmt::format("{} answered HTTP {}", t.request->url, t.answer.status),
                                   t.answer.status, CURLE_HTTP_RETURNED_ERROR};
    }
    if (!t.started) t.start();  // an empty body
    return std::move(t.answer);
  }
  // This goes before libcurl's code, which for a callback's stop says only that a write failed or
  // a callback aborted.
  if (t.stopped) return std::move(*t.stopped);
  return curl_failure(t, code, error);
}

// Unlinking first removes a symbolic link itself, not its target. Its result is not needed: if
// something is still there, a folder for instance, O_EXCL makes the open fail.
UniqueFd create_target(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

}  // namespace

// Uses the largest unit that divides the count evenly: 1.5 GiB reads "1536 MiB", 1500 reads "1500
// bytes". The lower bounds keep 0 from becoming "0 GiB".
std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

CappedDownload capped_download(const CappedDownloadRequest& request) {
  // Done once per process, at the first download; a failure is remembered and not tried again.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, CurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) return CappedDownloadFailure{Reason::transport, "the HTTP client cannot be initialised", 0, CURLE_FAILED_INIT};

  Transfer t;
  t.request = &request;
  t.curl = curl.get();
  if (request.to_fd) {
    // The caller's descriptor is not put in t.file, so nothing below closes it.
    t.sink_fd = *request.to_fd;
  } else if (request.to_file) {
    t.file = create_target(*request.to_file);
    t.sink_fd = t.file.get();
    if (!t.file.valid()) {
      return CappedDownloadFailure{
          Reason::file, fmt::format("{}: cannot create {}: {}", request.url, request.to_file->string(), last_os_error_text()),
          0, CURLE_WRITE_ERROR};
    }
  }
  curl_slist* list = nullptr;
  for (const std::string& header : request.headers) {
    // A failed append returns null and leaves the old list alone, so the result is held apart
    // until it is known to be good.
    curl_slist* grown = curl_slist_append(list, header.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return CappedDownloadFailure{Reason::transport, "out of memory", 0, CURLE_OUT_OF_MEMORY};
    }
    list = grown;
  }
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);
  char error[CURL_ERROR_SIZE] = {};
  set_options(curl.get(), request, t, headers.get(), error);

  // Starts the stall clock afresh, so that time spent setting up does not count.
  t.last_activity = Clock::now();
  const CURLcode code = curl_easy_perform(curl.get());
  CappedDownload result = finish(t, code, error);
  // Some file systems report a failed write only at close, so a failure here turns a success into
  // an error, while an earlier failure keeps its own reason. release() comes first so that the
  // destructor does not close the descriptor a second time.
  if (t.file.valid() && ::close(t.file.release()) != 0 && result) {
    result = CappedDownloadFailure{
        Reason::file, fmt::format("{}: cannot write {}: {}", request.url, request.to_file->string(), last_os_error_text()),
        0, CURLE_WRITE_ERROR};
  }
  if (!result && request.to_file && !request.to_fd) ::unlink(request.to_file->c_str());
  return result;
}

}  // namespace mossling
