/*
 * Routes a client's call by exact method name: chat.send, chat.abort and chat.inject go to the
 * hub's run engine, the cron names to its cron object, and history and usage to helpers given the
 * hub's state directory. It keeps no state, and a name that matches nothing becomes a NOT_FOUND
 * failure.
 */
#include "ws_methods.hpp"

#include "ws_cron.hpp"
#include "ws_history.hpp"
#include "ws_hub.hpp"
#include "ws_runs.hpp"
#include "ws_usage.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

MethodResult chat_history(WsHub& hub, const json& params) {
  auto key = params.find("sessionKey");
  // A missing or non-string key is not rejected here; it reaches read_history as an empty session.
  std::string session = key != params.end() && key->is_string() ? key->get<std::string>() : std::string();
  // A fractional limit is truncated, so 2.7 asks for 2.
  long long limit = params.contains("limit") && params["limit"].is_number() ? params["limit"].get<long long>()
                                                                              : kMaxHistoryEntries;
  return MethodResult::success(read_history(hub.state_dir(), session, limit));
}

}  // namespace

MethodResult call_method(WsHub& hub, const std::string&, const std::string& method, const json& params) {
  if (method == "chat.send") return hub.runs().chat_send(params);
  if (method == "chat.history") return chat_history(hub, params);
  if (method == "chat.abort") return hub.runs().chat_abort(params);
  if (method == "chat.inject") return hub.runs().chat_inject(params);
  if (method == "sessions.usage") return sessions_usage(hub.state_dir(), hub.usage(), params);
  if (method == "cron.status") return hub.cron().status();
  if (method == "cron.list") return hub.cron().list(params);
  if (method == "cron.runs") return hub.cron().runs(params);
  return MethodResult::failure("unknown method: " + method, "NOT_FOUND");
}

}  // namespace tidewell_standin
