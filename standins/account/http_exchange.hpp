#pragma once
// Shared by the stand-in's route files only: one request and the answer to it.
#include <optional>
#include <string>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "server.hpp"
#include "service_state.hpp"

namespace account_standin {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

struct Answer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";

  static Answer json(unsigned status, const nlohmann::json& body) {
    return {status, body.dump(), "application/json"};
  }
};

struct Exchange {
  const Request& request;
  const ServiceSettings& settings;
  ServiceState& state;

  // The bearer token of the request, if any.
  std::optional<std::string> token() const {
    auto it = request.find(http::field::authorization);
    if (it == request.end()) return std::nullopt;
    return bearer_token(std::string_view(it->value().data(), it->value().size()));
  }
  // The user of the request's bearer token, when the table knows it.
  std::optional<AccountUser> user() const {
    auto t = token();
    return t ? state.tokens.find(*t) : std::nullopt;
  }
};

Answer unauthorized();

// GET /api/auth/get-session
Answer get_session(const Exchange& ex);
// GET /api/skills/snapshot
Answer skills_snapshot(const Exchange& ex);
// The browser sign-in: GET /api/auth/signin/google (the page the user's
// browser opens), POST /api/auth/signin/complete (its one button) and
// GET /api/auth/poll/<nonce>.
Answer sign_in_page(const Exchange& ex);
Answer finish_sign_in(const Exchange& ex);
Answer poll_sign_in(const Exchange& ex, std::string_view nonce);
// GET /api/llm/credit
Answer credit(const Exchange& ex);
// POST and DELETE /api/instances/register; GET /standin/instances lists the
// calls so far (for tests).
Answer register_instance(const Exchange& ex);
Answer instance_calls(const Exchange& ex);
// POST /api/bug-report; GET /standin/bug-reports lists the accepted reports
// (for tests).
Answer submit_bug_report(const Exchange& ex);
Answer bug_reports(const Exchange& ex);

}  // namespace account_standin
