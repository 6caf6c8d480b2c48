/*
 * Maps account tokens to users behind one mutex and cuts the token out of an Authorization value;
 * seeding uses the same add as later insertions, so a repeated token replaces its earlier user,
 * built-in ones included.
 */
#include "token_table.hpp"

#include <algorithm>
#include <string_view>

#include "knobs.hpp"

namespace account_standin {

void TokenTable::add_defaults() {
  add("owner-token", {"u-1", "owner@example.com", "Owner"});
  add("guest-token", {"u-2", "guest@example.com", "Guest"});
  std::string extra = knob("ACCOUNT_FAKE_TOKENS").value_or("");
  std::string_view rest = extra;
  while (!rest.empty()) {
    std::string_view entry = rest.substr(0, rest.find(','));
    // The last entry has no comma after it, so the step is capped: "a=1,b=2" loses 4 characters,
    // then min(3, 4) = 3, and the loop ends.
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    auto eq = entry.find('=');
    // Entries without "=" or with an empty side are skipped; "a=b=c" gives token "a" and user
    // "b=c".
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == entry.size()) continue;
    std::string user_id(entry.substr(eq + 1));
    add(std::string(entry.substr(0, eq)), {user_id, user_id + "@example.com", user_id});
  }
}

std::optional<AccountUser> TokenTable::find(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(token);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

void TokenTable::add(const std::string& token, AccountUser user) {
  std::lock_guard lock(mutex_);
  users_.insert_or_assign(token, std::move(user));
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return std::nullopt;
  return std::string(authorization.substr(kScheme.size()));
}

}  // namespace account_standin
