// Bug reports: the page posts one JSON document; the stand-in keeps every
// document it accepted so tests can read back exactly what was sent.
#include <fmt/format.h>

#include "core/json.hpp"
#include "http_exchange.hpp"
#include "knobs.hpp"

namespace account_standin {

Answer submit_bug_report(const Exchange& ex) {
  // A report may be filed signed out; a token that is given must be known.
  std::optional<AccountUser> user;
  if (ex.token()) {
    user = ex.user();
    if (!user) return unauthorized();
  }
  // ACCOUNT_FAKE_BUG_REPORT_MODE: "500" (JSON error), "500-bare" (no error
  // text), "not-json" (200 with HTML), "no-id" (200 without identifier).
  const std::string mode = knob("ACCOUNT_FAKE_BUG_REPORT_MODE").value_or("");
  if (mode == "500") return Answer::json(500, {{"error", "Ticket tracker unavailable"}});
  if (mode == "500-bare") return Answer::json(500, nlohmann::json::object());
  if (mode == "not-json") return {200, "<html><body>Thanks</body></html>", "text/html"};

  mossling::Result<nlohmann::json> parsed = mossling::parse_json(ex.request.body());
  nlohmann::json body = parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
    return Answer::json(400, {{"error", "title is required"}});

  std::lock_guard lock(ex.state.mutex);
  std::string identifier = fmt::format("BUG-{}", 1000 + ex.state.bug_reports.size() + 1);
  ex.state.bug_reports.push_back({{"identifier", identifier},
                                  {"userId", user ? nlohmann::json(user->id) : nlohmann::json(nullptr)},
                                  {"contentType", std::string(ex.request[http::field::content_type])},
                                  {"body", body}});
  if (mode == "no-id") return Answer::json(200, {{"ok", true}});
  return Answer::json(200, {{"identifier", identifier}});
}

Answer bug_reports(const Exchange& ex) {
  std::lock_guard lock(ex.state.mutex);
  return Answer::json(200, ex.state.bug_reports);
}

}  // namespace account_standin
