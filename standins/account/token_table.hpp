#pragma once
// The one table from account token to user that every route of the stand-in
// shares: get-session answers the token's user, the snapshot and credit
// routes accept any token of it, and sign-in adds the tokens it issues.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace account_standin {

struct AccountUser {
  std::string id;
  std::string email;
  std::string name;

  nlohmann::json to_json() const { return {{"id", id}, {"email", email}, {"name", name}}; }
};

class TokenTable {
 public:
  // Two built-in users ("owner-token" -> u-1, "guest-token" -> u-2), then the
  // entries of the knob ACCOUNT_FAKE_TOKENS: "token=userId" pairs separated by
  // commas (email "<userId>@example.com", name the user id).
  void add_defaults();

  std::optional<AccountUser> find(const std::string& token) const;
  void add(const std::string& token, AccountUser user);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AccountUser> users_;
};

// The token of "Authorization: Bearer <token>" (empty after "Bearer " alone);
// nothing when the header is missing or names another scheme.
std::optional<std::string> bearer_token(std::string_view authorization);

}  // namespace account_standin
