#pragma once
// The chat case's long replies: each streamed into a chat of its own in the
// real window, in cumulative deltas from the stand-in gateway. For each, the
// longest the page's main thread was held while it streamed, how long after
// the final its last line was on screen, and whether the chat was free when
// the final landed: a message sent 100 ms after the final goes out at once
// (not queued), and no history request timed out during the stream.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "window/webdriver.hpp"

namespace mossling::window_bench {

struct LongStreamFigures {
  std::string row;
  int deltas = 0;
  double deltas_per_second = 0;
  double longest_stall_ms = 0;
  double last_line_ms = 0;
  // When the message after the final went out, from the final.
  double send_after_final_ms = 0;
  // The page put it in its queue (its log says so), and whether the
  // composer's button offered to queue it when it was sent.
  bool queued = false;
  bool offered_queue = false;
  // From the send to the gateway's chat.send.
  double went_out_ms = 0;
  bool free = false;
  int history_timeouts = 0;
  double last_line_goal_ms = 0;
};

// Streams every long reply once in the page `session` shows, against the
// stand-in gateway on `gateway_port`; `home` is the program's home (its log
// is read for history requests that timed out).
Result<std::vector<LongStreamFigures>> long_streams(const window_test::WebDriverSession& session, int gateway_port,
                                                    const std::filesystem::path& home);

// Prints each reply's figures over the rounds, with their goals.
void report_long_streams(const std::vector<std::vector<LongStreamFigures>>& rounds);

}  // namespace mossling::window_bench
