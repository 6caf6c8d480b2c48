#include "proxy/pairing_owner.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/capped_download.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "proxy/proxy_state.hpp"

namespace mossling {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How much longer than the check may take its request may run (see set_pairing_owner_token).
constexpr std::chrono::milliseconds kRequestSlack = 100ms;
// The most of the account service's session answer that is read.
constexpr std::uint64_t kMostSessionAnswer = 1 << 20;

struct Owner {
  std::mutex lock;
  std::condition_variable settled;
  std::optional<std::string> token;
  // The account the devices paired since the last revocation belong to,
  // once the service confirmed it.
  std::optional<std::string> user_id;
  // Moves on with every change of the token: a check settles only its own.
  std::uint64_t generation = 0;
  // A new token's check is under way, to be settled by `deadline`.
  bool checking = false;
  SteadyClock::time_point deadline;
};

Owner& owner() {
  static Owner o;
  return o;
}

// With the lock held. The epoch moves on before anyone waiting for the
// check goes on, so no revoked token passes after it. `why`: for the log,
// when devices may have been paired for the account before.
void revoke(Owner& o, std::string_view why = {}) {
  if (!why.empty() && o.user_id) {
    log_info("proxy", fmt::format("set_pairing_owner: {}, paired devices revoked", why));
  }
  o.user_id.reset();
  revoke_pairing_tokens();
}

// With the lock held: a check not settled by its deadline failed.
void settle_overdue(Owner& o) {
  if (!o.checking || SteadyClock::now() < o.deadline) return;
  o.checking = false;
  ++o.generation;  // its late answer is not wanted
  revoke(o, "the account service did not confirm the new sign-in in time");
  o.settled.notify_all();
}

// With the lock held.
void wait_for_check(Owner& o, std::unique_lock<std::mutex>& guard) {
  while (o.checking) {
    o.settled.wait_until(guard, o.deadline);
    settle_overdue(o);
  }
}

void finish_check(std::uint64_t generation, const std::optional<std::string>& user_id) {
  Owner& o = owner();
  std::lock_guard guard(o.lock);
  if (generation != o.generation || !o.checking) return;
  o.checking = false;
  if (user_id && user_id == o.user_id) {
    log_info("proxy", "set_pairing_owner: the same account signed in again, paired devices kept");
  } else {
    const bool late = SteadyClock::now() >= o.deadline;
    revoke(o, user_id ? "another account signed in"
              : late  ? "the account service did not confirm the new sign-in in time"
                      : "the account service did not confirm the new sign-in");
    o.user_id = user_id;
  }
  o.settled.notify_all();
}

// A header value may not carry control characters (they would end the header).
bool sendable_as_header(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// The status and body of GET url with the bearer token, or nothing. The
// service's answer is a small record: anything larger is not read, so an
// endless answer costs neither memory nor more than the time limit.
std::optional<std::pair<long, std::string>> get_session(const std::string& url, std::string_view token,
                                                        std::chrono::milliseconds limit) {
  if (!sendable_as_header(token)) return std::nullopt;
  // A redirect is an answer of its own, which the check does not take.
  CappedDownload answer = capped_download({.url = url,
                                           .headers = {fmt::format("Authorization: Bearer {}", token)},
                                           .max_bytes = kMostSessionAnswer,
                                           .time_limit = limit,
                                           .connect_limit = limit,
                                           .accepted = AcceptedStatus::any,
                                           .follow_redirects = false});
  if (!answer) return std::nullopt;
  return std::make_pair(answer->status, std::move(answer->body));
}

}  // namespace

void set_pairing_owner_token(std::optional<std::string> token) {
  Owner& o = owner();
  std::lock_guard guard(o.lock);
  if (o.token == token) return;
  ++o.generation;
  o.token = std::move(token);
  o.checking = false;
  if (!o.token || !o.user_id) {
    // Signed out, or no device was paired for an account we know of:
    // nothing to keep.
    revoke(o, "signed out");
    o.settled.notify_all();
    return;
  }
  o.checking = true;
  o.deadline = SteadyClock::now() + timing().pairing_owner_check_limit;
  // The deadline decides whether the check came in time. The request itself
  // may run a little past it: its own limit, counted in whole milliseconds,
  // could otherwise end it just before the deadline, and a check that timed
  // out would be told as one the service did not confirm.
  spawn_task([generation = o.generation, token = *o.token, base = auth_server_base_url(),
              limit = timing().pairing_owner_check_limit + kRequestSlack] {
    finish_check(generation, account_session_user_id(base, token, limit));
  });
}

void await_pairing_owner_check() {
  Owner& o = owner();
  std::unique_lock guard(o.lock);
  wait_for_check(o, guard);
}

std::optional<std::string> account_session_user_id(std::string_view base_url, std::string_view token,
                                                    std::chrono::milliseconds limit) {
  auto reply = get_session(fmt::format("{}/api/auth/get-session", base_url), token, limit);
  if (!reply || reply->first < 200 || reply->first > 299) return std::nullopt;
  Result<json> parsed = parse_json_strict(reply->second, {"session", "user"});
  if (!parsed || !parsed->is_object() || !parsed->contains("session")) return std::nullopt;
  auto user = parsed->find("user");
  if (user == parsed->end() || !user->is_object()) return std::nullopt;
  auto id = user->find("id");
  if (id == user->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return id->get<std::string>();
}

std::optional<std::string> pairing_owner_user_id(std::string_view base_url) {
  Owner& o = owner();
  std::optional<std::string> token;
  std::uint64_t generation = 0;
  {
    std::unique_lock guard(o.lock);
    wait_for_check(o, guard);
    if (o.user_id) return o.user_id;
    token = o.token;
    generation = o.generation;
  }
  if (!token) return std::nullopt;
  std::optional<std::string> id = account_session_user_id(base_url, *token);
  std::lock_guard guard(o.lock);
  // The owner may have changed while the service was asked.
  if (generation != o.generation) return std::nullopt;
  if (id) o.user_id = id;
  return id;
}

namespace commands {

Result<ordered_json> set_pairing_owner(CommandContext& ctx) {
  set_pairing_owner_token(ctx.optional_text("token"));
  return ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
