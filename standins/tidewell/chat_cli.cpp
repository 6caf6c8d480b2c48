// printf '%s\n' '<msg>' | tidewell [--session '<key>']
// One-shot chat: the reply comes from the same engine as /v1/responses and is
// recorded in the session's transcript. It runs locally; with
// TIDEWELL_FAKE_CHAT_REQUIRE_GATEWAY=1 it refuses when no gateway listens.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands.hpp"
#include "gateway_log.hpp"
#include "gateway_settings.hpp"
#include "knobs.hpp"
#include "loopback_client.hpp"
#include "reply_engine.hpp"
#include "session_store.hpp"

namespace tidewell_standin {

int run_chat(const Args& args, const std::string& stdin_text) {
  std::string session_key;
  if (!args.empty() && !(args.size() == 2 && args[0] == "--session") &&
      !(args.size() == 1 && args[0].rfind("--session=", 0) == 0)) {
    err_line(fmt::format("error: unknown command '{}'", args[0]));
    return 1;
  }
  flag_value(args, "--session", session_key);
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  if (knob_flag("TIDEWELL_FAKE_CHAT_REQUIRE_GATEWAY") &&
      !port_accepts(read_gateway_settings(*home).port, std::chrono::milliseconds(2000))) {
    err_line("Gateway not reachable");
    return 1;
  }

  // printf added one line feed after the message; it is not part of it.
  std::string message = stdin_text;
  if (!message.empty() && message.back() == '\n') message.pop_back();

  ReplyPlan plan = plan_reply(message);
  auto delay = knob_int("TIDEWELL_FAKE_DELTA_DELAY_MS", 0);
  size_t shown = plan.fail_message ? plan.fail_after : plan.deltas.size();
  for (size_t i = 0; i < shown; ++i) {
    write_fd(1, plan.deltas[i]);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    hold_after_delta(i + 1);
  }
  if (plan.fail_message) {
    write_fd(1, "\n");
    err_line(fmt::format("Error: {}", *plan.fail_message));
    return 1;
  }
  write_fd(1, "\n");

  ChatTurn turn{session_key, message, plan.text, plan.usage, "cli"};
  if (auto r = record_chat_turn(state_dir(*home), turn); !r) {
    err_line(fmt::format("warn: could not record the session: {}", r.error()));
  }
  return 0;
}

}  // namespace tidewell_standin
