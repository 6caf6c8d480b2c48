#pragma once
// One streamed HTTP POST over loopback, handing the response body over piece
// by piece as it arrives. Beast and Asio stay inside responses_client.cpp.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossling {

struct StreamedPost {
  std::string url;  // http://<host>:<port>/<path>
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // For the whole exchange: connecting, sending, waiting and reading the body.
  std::chrono::milliseconds limit{0};
};

// What the caller does with the response while it arrives.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The status line and the headers are in.
  virtual void on_head(unsigned status, std::string_view content_type) = 0;
  // One piece of the body; false stops the reading (the connection is dropped).
  virtual bool on_piece(std::string_view bytes) = 0;
};

// How an exchange ended.
enum class PostEnd {
  kBodyEnded,       // the whole body was read
  kStopped,         // the sink stopped it
  kInvalidRequest,  // not an http:// URL, or a header value with a control
                    // character other than tab (it could split the header)
  kConnectFailed,   // name lookup or connection failed
  kTimedOut,        // the limit ran out before the request went out whole, or in the body
  kSendFailed,      // sending failed otherwise
  // The request went out whole, and the peer may be acting on it:
  kHeadTimedOut,    // the limit ran out before the answer's head
  kHeadFailed,      // reading the head failed otherwise (the connection broke)
  kReadFailed,      // the body broke off
};

// Whether `value` may stand in a header: no control character but tab.
bool is_valid_header_value(std::string_view value);

// Runs the exchange on the calling thread (its own small I/O loop) and
// returns when it has ended. on_head is called at most once, before any
// on_piece.
PostEnd post_streamed(const StreamedPost& request, ResponseSink& sink);

}  // namespace mossling
