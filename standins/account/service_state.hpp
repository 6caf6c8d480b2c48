#pragma once
// What the stand-in account service remembers while it runs: the token
// table, the tokens of finished browser sign-ins waiting for their poll, and
// the machines registered for mobile access and the bug reports filed.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "token_table.hpp"

namespace account_standin {

struct ServiceState {
  TokenTable tokens;

  std::mutex mutex;
  // nonce -> token, until the page's poll takes it.
  std::map<std::string, std::string> finished_sign_ins;
  // Every register and unregister call in arrival order: {"method", "userId", "body"}.
  std::vector<nlohmann::json> instance_calls;
  // Every accepted bug report: {"identifier", "userId", "contentType", "body"}.
  std::vector<nlohmann::json> bug_reports;
};

}  // namespace account_standin
