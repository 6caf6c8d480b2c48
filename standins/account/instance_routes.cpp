// Credit and machine registration: what the signed-in page calls.
#include <fmt/format.h>

#include "core/json.hpp"
#include "http_exchange.hpp"
#include "knobs.hpp"

namespace account_standin {

Answer credit(const Exchange& ex) {
  if (!ex.user()) return unauthorized();
  // ACCOUNT_FAKE_CREDIT_USD: the remaining credit (20 by default).
  double remaining = 20.0;
  if (auto text = knob("ACCOUNT_FAKE_CREDIT_USD")) {
    try {
      // stod throws before the assignment when the text does not start with a number, so the
      // default of 20 stays; "12.5" gives 12.5.
      remaining = std::stod(*text);
    } catch (const std::exception&) {
    }
  }
  return Answer::json(200, {{"remaining_usd", remaining}});
}

Answer register_instance(const Exchange& ex) {
  auto user = ex.user();
  if (!user) return unauthorized();
  const auto method = ex.request.method();
  if (method != http::verb::post && method != http::verb::delete_)
    return Answer::json(405, {{"error", "Method Not Allowed"}});

  // A DELETE is recorded with this null as its body; whatever it sent is not read.
  nlohmann::json body = nullptr;
  if (method == http::verb::post) {
    // ACCOUNT_FAKE_REGISTER_STATUS: answer registrations with this status.
    long long status = knob_int("ACCOUNT_FAKE_REGISTER_STATUS", 200);
    // A refusal returns before the body is parsed and before the call is recorded, so
    // instance_calls does not list it.
    if (status < 200 || status > 299) return {static_cast<unsigned>(status), "registration refused", "text/plain"};
    mossling::Result<nlohmann::json> parsed = mossling::parse_json(ex.request.body());
    // A failed parse becomes a discarded value, which is no object, so it ends in the same 400.
    // is_object has to be tested first because body["tunnelUrl"] throws on, for example, a number.
    body = parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!body.is_object() || !body.contains("tunnelUrl") || !body["tunnelUrl"].is_string())
      return Answer::json(400, {{"error", "tunnelUrl is required"}});
  }
  std::lock_guard lock(ex.state.mutex);
  ex.state.instance_calls.push_back(
      {{"method", method == http::verb::post ? "POST" : "DELETE"}, {"userId", user->id}, {"body", body}});
  return Answer::json(200, {{"ok", true}});
}

Answer instance_calls(const Exchange& ex) {
  std::lock_guard lock(ex.state.mutex);
  // The list is dumped into the answer's text while the lock is still held, so no other connection
  // can append halfway through.
  return Answer::json(200, ex.state.instance_calls);
}

}  // namespace account_standin
