/*
 * Lets tests steer a running gateway over HTTP. serve_control checks the peer, cuts the route out
 * of the target and parses the body; post_route then picks the action, passing data-loading routes
 * to fixture_route, and the resulting Answer is logged and sent at the end. Options and scenarios
 * become knob overrides, while the other actions work on the hub, its stores or the config file.
 * Handlers may throw on a value of the wrong type, since serve_control turns that into a 400.
 */
#include "ws_control.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/json.hpp"
#include "files.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"
#include "ws_cron.hpp"
#include "ws_device_auth.hpp"
#include "ws_history.hpp"
#include "ws_hub.hpp"
#include "ws_runs.hpp"
#include "ws_usage.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

// Option names as the contract spells them, and the knobs they set.
constexpr std::pair<std::string_view, std::string_view> kOptions[] = {
    {"challenge", "TIDEWELL_FAKE_WS_CHALLENGE"},
    {"acceptEmptyNonce", "TIDEWELL_FAKE_WS_ACCEPT_EMPTY_NONCE"},
    {"signatureMaxAgeMs", "TIDEWELL_FAKE_WS_SIGNATURE_MAX_AGE_MS"},
    {"deviceTokenStrict", "TIDEWELL_FAKE_WS_DEVICE_TOKEN_STRICT"},
    {"requireDevice", "TIDEWELL_FAKE_WS_REQUIRE_DEVICE"},
    {"grantScopes", "TIDEWELL_FAKE_WS_GRANT_SCOPES"},
    {"rotateDeviceTokenEachConnect", "TIDEWELL_FAKE_WS_ROTATE_DEVICE_TOKEN"},
    {"closeAfterReject", "TIDEWELL_FAKE_WS_CLOSE_AFTER_REJECT"},
    {"connectResponseDelayMs", "TIDEWELL_FAKE_WS_CONNECT_DELAY_MS"},
    {"dropConnectResponse", "TIDEWELL_FAKE_WS_DROP_CONNECT_RESPONSE"},
    {"origins", "TIDEWELL_FAKE_WS_ORIGINS"},
    {"runIdMode", "TIDEWELL_FAKE_WS_RUN_ID_MODE"},
    {"failChatSend", "TIDEWELL_FAKE_WS_FAIL_CHAT_SEND"},
    {"scenario", "TIDEWELL_FAKE_WS_SCENARIO"},
    {"raw", "TIDEWELL_FAKE_WS_RAW"},
    {"historyShape", "TIDEWELL_FAKE_WS_HISTORY_SHAPE"},
    {"historyTimestamps", "TIDEWELL_FAKE_WS_HISTORY_TIMESTAMPS"},
    {"omitImagesInHistory", "TIDEWELL_FAKE_WS_OMIT_IMAGES"},
    {"injectEmitsFinal", "TIDEWELL_FAKE_WS_INJECT_EMITS_FINAL"},
    {"shortMainKey", "TIDEWELL_FAKE_WS_SHORT_MAIN_KEY"},
    {"skipSeq", "TIDEWELL_FAKE_WS_SKIP_SEQ"},
    {"repeatSeq", "TIDEWELL_FAKE_WS_REPEAT_SEQ"},
    {"lowerSeq", "TIDEWELL_FAKE_WS_LOWER_SEQ"},
    {"cronStatusFail", "TIDEWELL_FAKE_WS_CRON_STATUS_FAIL"},
    {"cronListLegacyOnly", "TIDEWELL_FAKE_WS_CRON_LIST_LEGACY_ONLY"},
    {"cronOmitHasMore", "TIDEWELL_FAKE_WS_CRON_OMIT_HAS_MORE"},
    {"cronNextOffsetZero", "TIDEWELL_FAKE_WS_CRON_NEXT_OFFSET_ZERO"},
    {"tickIntervalMs", "TIDEWELL_FAKE_WS_TICK_MS"},
    {"agentEvents", "TIDEWELL_FAKE_WS_AGENT_EVENTS"},
    {"silentMs", "TIDEWELL_FAKE_WS_SILENT_MS"},
    {"silentLateMs", "TIDEWELL_FAKE_WS_SILENT_LATE_MS"},
    {"neverActiveMs", "TIDEWELL_FAKE_WS_NEVER_ACTIVE_MS"},
    {"touchIntervalMs", "TIDEWELL_FAKE_WS_TOUCH_INTERVAL_MS"},
    {"slowPauseMs", "TIDEWELL_FAKE_WS_SLOW_PAUSE_MS"},
    {"maxDeltaEvents", "TIDEWELL_FAKE_WS_MAX_DELTAS"},
    {"deltasPerSecond", "TIDEWELL_FAKE_WS_DELTAS_PER_SECOND"},
    {"toolStepMs", "TIDEWELL_FAKE_WS_TOOL_MS"},
    {"deltaDelayMs", "TIDEWELL_FAKE_DELTA_DELAY_MS"},
    {"deltaChars", "TIDEWELL_FAKE_DELTA_CHARS"},
    {"reply", "TIDEWELL_FAKE_REPLY"},
};

// A name that already has the knob prefix is passed through without a look at the table, so a
// misspelt one isn't reported. The result may point into the argument, so it must not outlive the
// caller's string.
std::optional<std::string_view> knob_of_option(std::string_view name) {
  if (name.rfind("TIDEWELL_FAKE_", 0) == 0) return name;
  for (const auto& [option, knob_name] : kOptions) {
    if (option == name) return knob_name;
  }
  return std::nullopt;
}

// Copies a malformed escape through as it stands, and leaves '+' alone. For example,
// "agent%3Amain%3Amain" becomes "agent:main:main".
std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      long v = std::strtol(hex.c_str(), &end, 16);
      // strtol stops at the first character it can't use, so without the end check "%4g" would
      // decode as 4.
      if (hex.size() == 2 && end == hex.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct Answer {
  http::status status = http::status::ok;
  json body = {{"ok", true}};
};

Answer bad(std::string message) { return {http::status::bad_request, {{"ok", false}, {"error", std::move(message)}}}; }

Answer set_options(const json& body) {
  if (!body.is_object()) return bad("body must be an object of options");
  // All names are checked before the first is set, so a request with one unknown option changes
  // nothing.
  for (const auto& [name, value] : body.items()) {
    if (!knob_of_option(name)) return bad("unknown option: " + name);
  }
  for (const auto& [name, value] : body.items()) {
    // Knobs are set as text: true becomes "1", 250 becomes "250", and an array or object its JSON.
    // Null leaves the text unset.
    std::optional<std::string> text;
    if (value.is_string()) text = value.get<std::string>();
    else if (value.is_boolean()) text = value.get<bool>() ? "1" : "0";
    else if (!value.is_null()) text = value.dump();
    set_knob_override(*knob_of_option(name), text);
  }
  return {};
}

void broadcast_all(WsHub& hub, const char* name, const json& payloads) {
  for (const auto& p : payloads) hub.broadcast({name, p});
}

Answer rotate_shared_token(WsHub& hub, const json& body) {
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string()) return bad("token required");
  fs::path path = config_path(hub.home());
  // Held from the read to the write, so that a change by another holder of the lock can't fall
  // between them and be overwritten.
  FileLock lock(path);
  std::error_code ec;
  json doc = json::object();
  if (fs::exists(path, ec)) {
    auto read = read_json5_file(path);
    if (!read || !read->is_object()) return bad(read ? "tidewell.json is not an object" : read.error());
    doc = std::move(*read);
  }
  // Missing levels are created on the way, and the other settings are kept. If gateway or auth
  // holds, say, a string, [] throws and serve_control answers 400 with the file unwritten.
  doc["gateway"]["auth"]["token"] = body["token"];
  if (auto r = write_json_file(path, doc, 0600); !r) return {http::status::internal_server_error, {{"ok", false}, {"error", r.error()}}};
  return {};
}

// Routes that load jobs, runs, usage figures and history.
std::optional<Answer> fixture_route(WsHub& hub, std::string_view route, const json& body) {
  if (route == "cron/jobs" || route == "cron/runs") {
    bool jobs = route == "cron/jobs";
    auto events = jobs ? hub.cron().change_jobs(body) : hub.cron().add_runs(body);
    if (!events) return bad(events.error());
    broadcast_all(hub, jobs ? "cron.changed" : "cron.run.finished", *events);
    return Answer{http::status::ok, {{"ok", true}, {"events", events->size()}}};
  }
  if (route == "cron/status") {
    hub.cron().set_status(body);
    return Answer{};
  }
  if (route == "usage") {
    hub.usage().set(body);
    return Answer{};
  }
  if (route == "fixtures") {
    if (auto r = load_ws_fixtures(hub, body); !r) return bad(r.error());
    return Answer{};
  }
  if (route.rfind("history/", 0) == 0) {
    // The key is decoded after serve_control has cut the query off, so a key containing '?' can be
    // sent with %3F. The entries may come as the whole body or under "entries" in an object.
    std::string key = url_decode(route.substr(8));
    auto n = seed_history(hub.state_dir(), key, body.is_object() ? body.value("entries", json()) : body);
    if (!n) return bad(n.error());
    return Answer{http::status::ok, {{"ok", true}, {"count", *n}}};
  }
  return std::nullopt;
}

Answer post_route(WsHub& hub, std::string_view route, const json& body) {
  if (route == "options") return set_options(body);
  if (route == "scenario") {
    // This route checks the name first; the "scenario" option sets the same knob unchecked.
    std::string name = body.is_object() ? body.value("name", "") : "";
    if (!is_known_scenario(name)) return bad("unknown scenario: " + name);
    set_knob_override("TIDEWELL_FAKE_WS_SCENARIO", name);
    return {};
  }
  if (route == "inject-external-run") {
    if (!body.is_object()) return bad("body must be an object");
    auto run = hub.runs().start_external(body.value("sessionKey", ""), body.value("text", "Message from a channel"));
    if (!run) return bad(run.error());
    return {http::status::ok, {{"ok", true}, {"runId", *run}}};
  }
  if (auto answer = fixture_route(hub, route, body)) return *answer;
  if (route == "close-all") {
    // A body that isn't an object falls back to the defaults, but a code of the wrong type, such
    // as the string "1012", makes value() throw and ends as a 400.
    int code = body.is_object() ? body.value("code", 1012) : 1012;
    std::string reason = body.is_object() ? body.value("reason", "") : "";
    return {http::status::ok, {{"ok", true}, {"closed", hub.close_all(code, reason)}}};
  }
  if (route == "refuse-connections") {
    hub.refuse_for(body.is_object() ? body.value("forMs", 0LL) : 0LL);
    return {};
  }
  if (route == "revoke-device-tokens") {
    auto n = hub.tokens().revoke_all();
    if (!n) return {http::status::internal_server_error, {{"ok", false}, {"error", n.error()}}};
    return {http::status::ok, {{"ok", true}, {"revoked", *n}}};
  }
  if (route == "rotate-shared-token") return rotate_shared_token(hub, body);
  if (route == "log/clear") {
    hub.frames().clear();
    return {};
  }
  return {http::status::not_found, {{"ok", false}, {"error", "no such control route"}}};
}

}  // namespace

// Stops at the first part that fails; the parts before it stay loaded. A cron value that isn't an
// object is skipped without an error. Unlike the cron routes, this discards the returned events
// and broadcasts nothing itself.
mossling::Result<void> load_ws_fixtures(WsHub& hub, const json& fixtures) {
  if (!fixtures.is_object()) return mossling::Err("fixtures must be an object");
  if (auto cron = fixtures.find("cron"); cron != fixtures.end() && cron->is_object()) {
    if (cron->contains("jobs")) {
      // Wrapped in an object because change_jobs is given the whole request body on the cron/jobs
      // route; the runs below go under "entries" in the same way.
      if (auto r = hub.cron().change_jobs({{"jobs", (*cron)["jobs"]}}); !r) return mossling::Err(r.error());
    }
    if (cron->contains("runs")) {
      if (auto r = hub.cron().add_runs({{"entries", (*cron)["runs"]}}); !r) return mossling::Err(r.error());
    }
    if (cron->contains("status")) hub.cron().set_status((*cron)["status"]);
  }
  if (auto usage = fixtures.find("usage"); usage != fixtures.end()) hub.usage().set(*usage);
  return {};
}

bool serve_control(tcp::socket& sock, const Request& req, HttpContext& ctx) {
  boost::system::error_code ec;
  auto peer = sock.remote_endpoint(ec);
  std::string_view target(req.target().data(), req.target().size());
  // The caller must have matched the prefix already: substr throws when the target is shorter than
  // it, and this line is outside the try below.
  std::string_view route = target.substr(kControlPrefix.size());
  route = route.substr(0, route.find('?'));
  Answer answer;
  // Comes before the method and body are looked at. A peer whose address can't be read is refused
  // like a remote one.
  if (ec || !peer.address().is_loopback()) {
    answer = {http::status::forbidden, {{"ok", false}, {"error", "loopback clients only"}}};
  } else if (req.method() == http::verb::get && route == "log") {
    answer.body = {{"entries", ctx.ws->frames().snapshot()}};
  } else if (req.method() == http::verb::post) {
    // An empty body counts as {}, so routes such as log/clear need none. A parse failure is
    // carried as a discarded value, which stays distinct from a valid null.
    mossling::Result<json> parsed =
        req.body().empty() ? mossling::Result<json>(json::object()) : mossling::parse_json(req.body());
    json body = parsed ? std::move(*parsed) : json(json::value_t::discarded);
    try {
      answer = body.is_discarded() ? bad("body is not JSON") : post_route(*ctx.ws, route, body);
    } catch (const std::exception& e) {
      answer = bad(fmt::format("invalid body: {}", e.what()));
    }
  } else {
    answer = {http::status::method_not_allowed, {{"ok", false}, {"error", "method not allowed"}}};
  }
  // Refusals are logged too, with the target as received, query included.
  ctx.log.line("http", fmt::format("{} {} {}", std::string_view(req.method_string()), target,
                                   static_cast<unsigned>(answer.status)));
  return send_simple(sock, req, answer.status, answer.body.dump(), "application/json", req.keep_alive());
}

}  // namespace tidewell_standin
