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
    kBroken,   // a line the reply needs is longer than the longest held
  };

  // A line the reply needs (a delta's or a failure's data) is held whole up
  // to this size. A longer line that nothing reads (the whole reply text that
  // gateways repeat in their closing events) is passed over as it comes,
  // keeping only its first bytes.
  static constexpr std::size_t kLongestHeldLine = 16 * 1024 * 1024;

  explicit ReplyStream(AppHandle& app, std::size_t longest_held_line = kLongestHeldLine)
      : app_(app), longest_held_line_(longest_held_line) {}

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

 private:
  // Handles the whole lines pending; those before `scan` hold no line feed.
  void handle_lines(std::size_t scan);
  // A line longer than the longest held, from its first bytes: false when
  // the reply needs it (the stream is then broken), else its head is kept.
  bool takes_long_line(std::string_view first_bytes);
  // Handles the long line whose head was kept, now that it has ended.
  void end_long_line();
  void handle_line(std::string_view line);
  void handle_data(std::string_view data);
  // Logs the closing line, with the reply's delta count and length, and
  // emits tidewell-done.
  void finish_done(std::string_view closing);

  AppHandle& app_;
  const std::size_t longest_held_line_;
  State state_ = State::kReading;
  std::string pending_;
  // A long line being passed over: its first bytes and its length so far.
  bool passing_over_ = false;
  std::string long_line_head_;
  std::uint64_t long_line_bytes_ = 0;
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
