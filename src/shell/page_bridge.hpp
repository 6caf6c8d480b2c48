#pragma once
// The window's side of the page bridge (src/shell only). It receives the
// page's requests through WebKit's script message handler with reply, hands
// command calls to the router, answers shell operations, and delivers
// answers and events to the page in order through one MainQueue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/main_queue.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace mossling {

// One message of the page, as the engine handed it over (owned, freed with `bytes`).
struct PageMessage {
  std::unique_ptr<char, void (*)(void*)> bytes;
  std::size_t size = 0;
  std::string_view text() const { return bytes ? std::string_view(bytes.get(), size) : std::string_view(); }
};

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  using CallRouter = std::function<void(CommandCall)>;
  // Runs a granted shell operation on the main thread; it answers through
  // the responder, at once or later from any thread.
  using ShellOps = std::function<void(const std::string& op, const json& args, Responder responder)>;

  PageBridge(std::string page_origin, std::string app_version, CallRouter router, ShellOps shell_ops);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The application handle given to every command call.
  void set_app(std::weak_ptr<AppHandle> app) { app_ = std::move(app); }

  // Main thread: registers the message handler and the page script.
  void attach(WebKitUserContentManager* manager);
  // Main thread: the view whose page is served (and whose origin is checked).
  void set_view(WebKitWebView* view) { view_ = view; }
  // Main thread: a new document was committed; its listeners start from none.
  void page_committed();

  // Any thread. An event waits for room among the events on their way to
  // the page, unless emitted on the main thread; a job never waits.
  void emit(std::string_view event, std::string payload_json);
  // A piece of a text (a JSON string) that the page appends to the pieces
  // before it: pieces waiting for the page are joined.
  void emit_piece(std::string_view event, std::string payload_json);
  void post(std::function<void()> job);
  // The window is gone: emitting threads stop waiting, later events are dropped.
  void close();

  // Main thread, for the message handler.
  void handle_message(PageMessage message, std::function<void(std::string)> reply);

 private:
  struct Delivery;
  using Clock = std::chrono::steady_clock;
  void wake();
  void drain();
  // Main thread: hands a batch of events to the page's listeners.
  void deliver(std::vector<bridge::Event> events);
  void delivered(std::uint64_t page);
  void drain_at(Clock::time_point when);
  bool origin_allowed() const;
  Responder responder_for(std::function<void(std::string)> reply);
  // Main thread: one message's text (kept alive by `owner`), parsed here or,
  // when large, away from the window's thread.
  void handle_text(std::shared_ptr<const void> owner, std::string_view text, bool parts_allowed,
                   std::function<void(std::string)> reply);
  // Main thread: one parsed message (or why it was refused).
  void handle_request(Result<bridge::Request> request, bool parts_allowed, std::function<void(std::string)> reply);
  // Main thread: a part of a long message; the last one hands the whole on.
  void take_part(bridge::Part part, std::function<void(std::string)> reply);
  void run_shell_op(const std::string& op, const json& args, std::function<void(std::string)> reply);

  const std::string page_origin_;
  const std::string token_;
  const std::string app_version_;
  CallRouter router_;
  ShellOps shell_ops_;
  std::weak_ptr<AppHandle> app_;
  WebKitWebView* view_ = nullptr;
  MainQueue queue_;
  // Deliveries the page has not finished running; while one is, events wait
  // (joined) instead of piling up in the page. Counted per document.
  int deliveries_in_flight_ = 0;
  std::uint64_t page_ = 0;
  // Events go out at most once a frame: the next delivery not before this.
  Clock::time_point next_delivery_{};
  unsigned drain_timer_ = 0;
  std::unordered_map<std::string, int> listeners_;  // event name -> page listeners
  std::unordered_map<std::uint64_t, std::string> parts_;  // long messages being put together
};

}  // namespace mossling
