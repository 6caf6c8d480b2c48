/*
 * Runs the threads behind the WebSocket connections and hands events to them. An upgrade passes
 * the refusal window and the origin check, then its socket moves from the HTTP server to this
 * hub's own io_context, which four threads serve. Another thread sends ticks. Sessions are tracked
 * by weak pointers under a mutex, and work on all of them goes through a snapshot, so no session
 * is called with that mutex held. The run engine refers back to the hub, which fixes the order of
 * construction and shutdown.
 */
#include "ws_hub.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "files.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"
#include "ws_control.hpp"
#include "ws_cron.hpp"
#include "ws_device_auth.hpp"
#include "ws_runs.hpp"
#include "ws_session.hpp"
#include "ws_usage.hpp"

namespace tidewell_standin {

namespace net = boost::asio;

namespace {

constexpr int kIoThreads = 4;
constexpr long long kDefaultTickMs = 15'000;

// Browsers and the proxy relay send these; anything else needs the knob.
bool origin_allowed(const std::string& origin) {
  // take_over() passes an empty string when the request has no Origin header, and such clients are
  // let in.
  if (origin.empty() || origin == "app://localhost") return true;
  // The whole origin must fit the pattern, so another scheme or a longer host name that merely
  // begins with localhost does not match.
  static const std::regex local(R"(http://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?)");
  if (std::regex_match(origin, local)) return true;
  std::string extra = knob("TIDEWELL_FAKE_WS_ORIGINS").value_or("");
  std::string item;
  // The added comma closes the last item, so "a, b" is compared as "a" and then "b". Empty items
  // are skipped.
  for (char c : extra + ",") {
    if (c != ',') {
      item += c;
      continue;
    }
    std::string t = trim(item);
    if (t == "*" || (!t.empty() && t == origin)) return true;
    item.clear();
  }
  return false;
}

}  // namespace

// Members are initialised in the order declared: home must stay above tokens, which is built from
// it, and io above work. The log is held by reference and has to outlive the hub.
struct WsHub::Impl {
  Impl(fs::path h, GatewayLog& l) : home(std::move(h)), log(l), tokens(home) {}

  fs::path home;
  GatewayLog& log;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  std::vector<std::thread> threads;

  std::mutex mu;
  // Weak pointers, so an entry here does not keep a closed connection alive.
  std::map<std::string, std::weak_ptr<WsSession>> sessions;
  std::atomic<unsigned> next_id{0};
  // A time on the now_ms() clock; 0 means that no refusal window is set.
  std::atomic<std::int64_t> refuse_until{0};

  FrameLog frames;
  DeviceTokenStore tokens;
  CronStore cron;
  UsageFixtures usage;
  std::unique_ptr<RunEngine> runs;

  std::mutex tick_mu;
  std::condition_variable tick_cv;
  bool stopping = false;
  std::thread ticker;

  // Returns owning pointers, so the sessions stay alive while the caller uses them. The lock is
  // gone by then, so a session that calls detach() meanwhile does not deadlock.
  std::vector<std::shared_ptr<WsSession>> live() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<WsSession>> out;
    for (auto& [id, weak] : sessions) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }
};

WsHub::WsHub(fs::path home, GatewayLog& log) : impl_(std::make_unique<Impl>(std::move(home), log)) {
  // Built in the body and not in Impl because it needs the hub itself, with impl_ already set.
  // Fixtures come after it, so that loading them can reach every part of the hub.
  impl_->runs = std::make_unique<RunEngine>(*this);
  if (auto file = knob("TIDEWELL_FAKE_WS_FIXTURES")) {
    auto doc = read_json5_file(*file);
    auto loaded = doc ? load_ws_fixtures(*this, *doc) : mossling::Result<void>(mossling::Err(doc.error()));
    // A fixture file that cannot be read or loaded is logged, and the hub starts anyway.
    if (!loaded) log.line("ws", fmt::format("fixtures not loaded: {}", loaded.error()));
  }
  // The work guard keeps run() from returning while there are no connections yet.
  for (int i = 0; i < kIoThreads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
  impl_->ticker = std::thread([this] {
    std::unique_lock lock(impl_->tick_mu);
    for (;;) {
      // The interval is asked for again on each round. Zero or less sends no ticks, but the thread
      // still wakes each second to look at the knob again.
      long long every = knob_int("TIDEWELL_FAKE_WS_TICK_MS", kDefaultTickMs);
      auto wait = std::chrono::milliseconds(every > 0 ? every : 1000);
      // The wait returns true as soon as stopping is set, so shutdown need not sit out a long
      // interval.
      if (impl_->tick_cv.wait_for(lock, wait, [this] { return impl_->stopping; })) return;
      if (every > 0) broadcast({"tick", {{"ts", now_ms()}}});
    }
  });
}

WsHub::~WsHub() {
  {
    std::lock_guard lock(impl_->tick_mu);
    impl_->stopping = true;
  }
  impl_->tick_cv.notify_all();
  // The order matters. The ticker calls broadcast(), so it ends first; the run engine goes next,
  // while the io threads still run and the hub's members exist. Then stop() makes run() return
  // even with handlers pending, and the threads can be joined.
  impl_->ticker.join();
  impl_->runs.reset();
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

void WsHub::take_over(tcp::socket& socket, Request request) {
  auto origin_it = request.find(http::field::origin);
  std::string origin = origin_it == request.end() ? std::string() : std::string(origin_it->value());
  std::string target(request.target());
  if (now_ms() < impl_->refuse_until.load()) {
    impl_->frames.add({{"kind", "refused"}, {"target", target}, {"why", "refusing connections"}});
    send_simple(socket, request, http::status::service_unavailable, "Service Unavailable", "text/plain", false);
    return;
  }
  if (!origin_allowed(origin)) {
    impl_->frames.add({{"kind", "refused"}, {"target", target}, {"why", "origin"}, {"origin", origin}});
    impl_->log.line("ws", fmt::format("upgrade refused: origin not allowed: {}", origin));
    send_simple(socket, request, http::status::forbidden, "Origin not allowed", "text/plain", false);
    return;
  }
  std::string id = fmt::format("c{}", ++impl_->next_id);
  impl_->frames.add({{"kind", "open"}, {"conn", id}, {"target", target}, {"origin", origin}});
  boost::system::error_code ec;
  // The protocol must be read before release(), which leaves the old socket without a descriptor.
  // A socket is tied to its io_context, so the bare descriptor is wrapped in a new one on this
  // hub's.
  auto protocol = socket.local_endpoint(ec).protocol();
  int fd = socket.release(ec);
  if (ec) return;
  // The strand keeps the handlers of one connection from running at the same time on two of the
  // four threads.
  tcp::socket moved(net::make_strand(impl_->io), protocol, fd);
  // This pointer ends with the function and the hub holds weak ones, so the session lives on only
  // through references taken in start().
  auto session = std::make_shared<WsSession>(std::move(moved), *this, id);
  session->start(std::move(request));
}

void WsHub::broadcast(WsEvent event) {
  auto live = impl_->live();
  if (live.empty()) return;
  // The text must be made before the payload is trimmed below, or clients would receive the
  // trimmed one. Text that comes with the event is used as it is.
  if (!event.payload_text) event.payload_text = std::make_shared<const std::string>(frame_text(event.payload));
  nlohmann::json named = nlohmann::json::object();
  if (event.payload.is_object()) {
    for (const char* key : {"state", "runId"}) {
      if (auto it = event.payload.find(key); it != event.payload.end() && it->is_string()) named[key] = *it;
    }
  }
  event.payload = std::move(named);
  for (auto& s : live) s->deliver(event);
}

void WsHub::broadcast_pieces(const std::shared_ptr<const FloodBatch>& batch) {
  for (auto& s : impl_->live()) s->deliver_pieces(batch);
}

std::size_t WsHub::pending_flood_bytes() {
  std::size_t most = 0;
  // The largest backlog is returned, not the sum: 0, 500 and 200 bytes give 500, so the caller can
  // pace itself by the slowest connection.
  for (auto& s : impl_->live()) most = std::max(most, s->pending_flood_bytes());
  return most;
}

int WsHub::close_all(int code, const std::string& reason) {
  auto live = impl_->live();
  for (auto& s : live) s->close(code, reason);
  impl_->log.line("ws", fmt::format("closing {} connection(s) with {} {}", live.size(), code, reason));
  return static_cast<int>(live.size());
}

// A new call replaces the earlier window and does not add to it; 0 or a negative time ends the
// refusal at once.
void WsHub::refuse_for(std::int64_t ms) { impl_->refuse_until = now_ms() + std::max<std::int64_t>(0, ms); }

void WsHub::attach(const std::shared_ptr<WsSession>& session) {
  std::lock_guard lock(impl_->mu);
  impl_->sessions[session->id()] = session;
}

void WsHub::detach(const std::string& id) {
  std::lock_guard lock(impl_->mu);
  impl_->sessions.erase(id);
}

const fs::path& WsHub::home() const { return impl_->home; }
fs::path WsHub::state_dir() const { return tidewell_standin::state_dir(impl_->home); }
GatewayLog& WsHub::log() { return impl_->log; }
FrameLog& WsHub::frames() { return impl_->frames; }
DeviceTokenStore& WsHub::tokens() { return impl_->tokens; }
// The engine exists from early in the constructor until the destructor resets it; outside that
// span there is nothing to dereference.
RunEngine& WsHub::runs() { return *impl_->runs; }
CronStore& WsHub::cron() { return impl_->cron; }
UsageFixtures& WsHub::usage() { return impl_->usage; }

}  // namespace tidewell_standin
