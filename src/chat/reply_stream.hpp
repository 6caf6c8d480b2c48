#pragma once
// The streamed reply of the gateway's /v1/responses endpoint, read as
// server-sent events: every piece of reply text becomes a `tidewell-delta`
// piece while the reply is still being written (pieces still on their way to
// the page are joined into one event), and the end becomes `tidewell-done`
// (or `tidewell-error` when the gateway reports a failure).
//
//   ReplyStream stream(app);
//   while (body has more && stream.feed(piece) == ReplyStream::State::kReading) ...
//   if (the body ended) stream.end_of_body();
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace mossling {

class ReplyStream {
 public:
  enum class State {
    kReading,  // wants more of the body
    kDone,     // "[DONE]" or response.completed: tidewell-done was emitted
    kFailed,   // response.failed: tidewell-error was emitted, see failure()
  };

  explicit ReplyStream(AppHandle& app) : app_(app) {}

  // Takes the next piece of the body and handles every line it completes,
  // emitting events as it goes. Once the state is no longer kReading the
  // rest of the body is not looked at.
  State feed(std::string_view piece);

  // The body ended without an end event: logs the delta count and emits
  // tidewell-done. A last line without "\n" is dropped.
  void end_of_body();

  State state() const { return state_; }
  const std::string& failure() const { return failure_; }
  std::uint64_t delta_count() const { return delta_count_; }
  // Bytes of a line not yet ended.
  std::size_t pending_size() const { return pending_.size(); }

 private:
  void handle_line(std::string_view line);
  void handle_data(std::string_view data);
  // Logs the closing line, with the reply's delta count and length, and
  // emits tidewell-done.
  void finish_done(std::string_view closing);

  AppHandle& app_;
  State state_ = State::kReading;
  std::string pending_;
  std::optional<std::string> event_type_;
  std::uint64_t delta_count_ = 0;
  std::uint64_t delta_bytes_ = 0;
  // Event and data lines seen, for the log's sampling of them.
  std::uint64_t event_lines_ = 0;
  std::uint64_t data_lines_ = 0;
  std::string failure_;
};

// The text in double quotes with quotes, backslashes and control characters
// escaped ("a\"b\n"), as the stream's log lines show texts.
std::string quoted_for_log(std::string_view text);

// The reply text of a delta event's data: `delta` when non-empty, else
// `text`; the whole data when it is not a JSON object whose `delta` and
// `text` are strings or absent (no repeated keys).
std::string delta_text(std::string_view data);

// delta_text's two ways, which delta_text tries in this order:
// - the shape gateways send, read in place without building a tree: one flat
//   object whose texts hold no escape and whose other values are whole
//   numbers of up to 18 digits, true, false or null, JSON's own white space
//   between them. Anything else is nullopt: the strict parser decides it, so
//   this never gives a text that parser would not.
// - the strict parser, for any data.
std::optional<std::string_view> plain_delta_text(std::string_view data);
std::string parsed_delta_text(std::string_view data);

// error.message of a response.failed event's data, else the whole data.
std::string failure_message(std::string_view data);

}  // namespace mossling
