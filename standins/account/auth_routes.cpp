// The session check. Its failure modes are knobs, so callers can be tested
// against every answer a real service may give.
#include <chrono>
#include <thread>

#include "http_exchange.hpp"
#include "knobs.hpp"

namespace account_standin {

Answer unauthorized() { return Answer::json(401, {{"error", "Unauthorized"}}); }

Answer get_session(const Exchange& ex) {
  // ACCOUNT_FAKE_SESSION_MODE: "500", "null", "nulls", "not-json" or "delay"
  // (ACCOUNT_FAKE_SESSION_DELAY_MS, 6000 by default, then the usual answer).
  std::string mode = knob("ACCOUNT_FAKE_SESSION_MODE").value_or("");
  if (mode == "500") return Answer::json(500, {{"error", "Internal Server Error"}});
  if (mode == "null") return {200, "null", "application/json"};
  if (mode == "nulls") return Answer::json(200, {{"session", nullptr}, {"user", nullptr}});
  if (mode == "not-json") return {200, "<html><body>Sign in</body></html>", "text/html"};
  if (mode == "delay")
    std::this_thread::sleep_for(std::chrono::milliseconds(knob_int("ACCOUNT_FAKE_SESSION_DELAY_MS", 6000)));

  auto user = ex.user();
  if (!user) return unauthorized();
  nlohmann::json session = {
      {"id", "s-" + user->id}, {"userId", user->id}, {"expiresAt", "2030-01-01T00:00:00Z"}};
  return Answer::json(200, {{"session", session}, {"user", user->to_json()}});
}

}  // namespace account_standin
