#include "shell/page_bridge.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/capability.hpp"
#include "shell/main_thread.hpp"

namespace mossling {
namespace {

constexpr std::string_view kHandlerName = "mossling";

// Events reach the page at most once a frame, and never while the page still
// runs the delivery before: a page handed scripts faster than it runs them
// keeps every one of them in memory and answers nothing until it is through.
// What waits meanwhile goes in the next delivery, a streamed text joined.
constexpr auto kDeliveryInterval = std::chrono::milliseconds(16);

// One pending answer of the page. WebKit's reply object may only be touched
// on the main thread; whoever holds the last reference ends it there, and a
// call that is dropped without an answer still settles the page's promise.
//
// The answer travels as the reply's message text, never as a script value:
// a value must be made in a script context of this process, and one kept for
// an answer that came late could outlive the engine's own shared context and
// be mixed into the next one, whose teardown then crashed the window.
class ReplySlot {
 public:
  explicit ReplySlot(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

  ~ReplySlot() {
    if (reply_ == nullptr) return;
    // The page's promise is settled even for a call dropped without an answer.
    run_on_main_thread([reply = reply_] {
      send_text(reply, bridge::rejected_text("the command ended without an answer"));
      webkit_script_message_reply_unref(reply);
    });
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // Main thread only.
  void send(const std::string& text) {
    if (reply_ == nullptr) return;
    send_text(reply_, text);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  // The page's script reads the answer from the message of the rejection
  // (see the bridge's page script). A NUL would end the text early.
  static void send_text(WebKitScriptMessageReply* reply, std::string text) {
    std::replace(text.begin(), text.end(), '\0', ' ');
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }

  WebKitScriptMessageReply* reply_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* bridge = static_cast<PageBridge*>(data);
  auto slot = std::make_shared<ReplySlot>(reply);
  // Taken as the engine hands it over: a large call is not copied once more.
  PageMessage message{{nullptr, g_free}, 0};
  if (jsc_value_is_string(value)) {
    message.bytes.reset(jsc_value_to_string(value));
    message.size = std::strlen(message.bytes.get());
  }
  bridge->handle_message(std::move(message), [slot](const std::string& answer) { slot->send(answer); });
  return TRUE;
}

std::string answer_text(const Answer& a) {
  if (a.ok) return bridge::resolved_text(a.text);
  return bridge::rejected_text(is_valid_utf8(a.text) ? a.text : utf8_lossy(a.text));
}

}  // namespace

PageBridge::PageBridge(std::string page_origin, std::string app_version, CallRouter router,
                       ShellOps shell_ops)
    : page_origin_(std::move(page_origin)),
      token_(bridge::new_token()),
      app_version_(std::move(app_version)),
      router_(std::move(router)),
      shell_ops_(std::move(shell_ops)),
      queue_([this] { wake(); }, on_main_thread) {}

PageBridge::~PageBridge() = default;

void PageBridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName.data(),
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::mossling", G_CALLBACK(on_script_message),
                   this);
  const std::string source = bridge::page_script(token_, app_version_, auth_server_base_url());
  // Only our own pages get the bridge and its token; any other page the view may
  // show never sees either. A pattern names no port (WebKit matches the host
  // alone), so a development server's origin loses its port here; every call
  // is still checked against the whole origin.
  std::string own_pages = page_origin_;
  if (const std::size_t host = own_pages.find("://"); host != std::string::npos) {
    const std::size_t port = own_pages.find(':', host + 3);
    if (port != std::string::npos) own_pages.erase(port);
  }
  own_pages += "/*";
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void PageBridge::page_committed() {
  listeners_.clear();
  parts_.clear();
  // The old document's deliveries hold nothing back any more.
  ++page_;
  deliveries_in_flight_ = 0;
  if (!queue_.empty()) drain();
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  queue_.post_event(std::string(event), std::move(payload_json));
}

void PageBridge::emit_piece(std::string_view event, std::string payload_json) {
  queue_.post_piece(std::string(event), std::move(payload_json));
}

void PageBridge::close() { queue_.close(); }

void PageBridge::post(std::function<void()> job) { queue_.post_job(std::move(job)); }

void PageBridge::wake() {
  // A weak reference: events emitted while the program ends find no bridge.
  auto* weak = new std::weak_ptr<PageBridge>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<PageBridge>*>(data)->lock()) self->drain();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<PageBridge>*>(data); });
}

void PageBridge::drain() {
  const bool keep = deliveries_in_flight_ > 0 || Clock::now() < next_delivery_;
  // Events before a job go out with it, whatever is in flight: an answer is
  // never held back, and never overtakes what was emitted before it.
  for (MainQueue::Item& item : queue_.take(keep)) {
    if (item.job) {
      item.job();
    } else {
      deliver(std::move(item.events));
    }
  }
  // Events kept back go when the delivery in hand has run, or next frame.
  if (deliveries_in_flight_ == 0 && !queue_.empty()) drain_at(next_delivery_);
}

struct PageBridge::Delivery {
  std::weak_ptr<PageBridge> bridge;
  std::uint64_t page;
};

void PageBridge::deliver(std::vector<bridge::Event> events) {
  // Events nobody listens to never cost the page a script.
  std::erase_if(events, [&](const bridge::Event& e) {
    auto it = listeners_.find(e.name);
    return it == listeners_.end() || it->second <= 0;
  });
  if (events.empty() || view_ == nullptr) return;
  std::string text = bridge::delivery_json(events);
  // Payloads are JSON written by our own encoder; a string the page gets
  // must be UTF-8 all the same, or the engine would refuse the delivery.
  GVariant* events_text = nullptr;
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    events_text = g_variant_new_string(text.c_str());
  } else {
    events_text = g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "events", events_text);
  ++deliveries_in_flight_;
  next_delivery_ = Clock::now() + kDeliveryInterval;
  webkit_web_view_call_async_javascript_function(
      view_, bridge::kDeliveryBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        // Run or failed (the page went away), the delivery is over.
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        if (auto self = delivery->bridge.lock()) self->delivered(delivery->page);
      },
      new Delivery{weak_from_this(), page_});
}

void PageBridge::delivered(std::uint64_t page) {
  if (page != page_ || deliveries_in_flight_ == 0) return;
  if (--deliveries_in_flight_ == 0 && !queue_.empty()) drain();
}

void PageBridge::drain_at(Clock::time_point when) {
  if (drain_timer_ != 0) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  auto* weak = new std::weak_ptr<PageBridge>(weak_from_this());
  drain_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<PageBridge>*>(data)->lock()) {
          self->drain_timer_ = 0;
          self->drain();
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<PageBridge>*>(data); });
}

bool PageBridge::origin_allowed() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return false;
  const std::string_view current(uri);
  return current.starts_with(page_origin_) &&
         (current.size() == page_origin_.size() || current[page_origin_.size()] == '/');
}

Responder PageBridge::responder_for(std::function<void(std::string)> reply) {
  std::weak_ptr<PageBridge> weak = weak_from_this();
  return Responder([weak, reply = std::move(reply)](Answer a) {
    auto self = weak.lock();
    if (!self) return;
    std::string text = answer_text(a);
    // A synchronous command answers in place, unless something it queued
    // (an event) has to reach the page first.
    if (on_main_thread() && self->queue_.empty()) {
      reply(text);
      return;
    }
    self->queue_.post_job([reply, text = std::move(text)] { reply(text); });
  });
}

void PageBridge::run_shell_op(const std::string& op, const json& args, std::function<void(std::string)> reply) {
  if (!shell_op_granted(op)) return reply(bridge::rejected_text(shell_op_refused_text(op)));
  shell_ops_(op, args, responder_for(std::move(reply)));
}

void PageBridge::handle_message(PageMessage message, std::function<void(std::string)> reply) {
  if (!origin_allowed()) {
    reply(bridge::rejected_text("bridge calls are accepted only from the application's own page"));
    return;
  }
  const std::string_view text = message.text();
  handle_text(std::make_shared<PageMessage>(std::move(message)), text, true, std::move(reply));
}

void PageBridge::handle_text(std::shared_ptr<const void> owner, std::string_view text, bool parts_allowed,
                             std::function<void(std::string)> reply) {
  if (text.size() <= bridge::kLargeMessageBytes) {
    handle_request(bridge::parse_request(text, token_), parts_allowed, std::move(reply));
    return;
  }
  // A large call (a pasted file, a long document) is parsed away from the
  // window's thread and handled there once parsed; calls sent after it may be
  // handled first meanwhile.
  spawn_task([weak = weak_from_this(), owner = std::move(owner), text, parts_allowed,
              reply = std::move(reply)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    auto request = std::make_shared<Result<bridge::Request>>(bridge::parse_request(text, self->token_));
    owner.reset();
    self->post([weak, request, parts_allowed, reply = std::move(reply)]() mutable {
      if (auto bridge = weak.lock()) bridge->handle_request(std::move(*request), parts_allowed, std::move(reply));
    });
  });
}

void PageBridge::take_part(bridge::Part part, std::function<void(std::string)> reply) {
  // Messages being put together at once: the page sends one call's parts in turn.
  constexpr std::size_t kOpenMessages = 8;
  auto it = parts_.find(part.id);
  if (it == parts_.end()) {
    if (parts_.size() >= kOpenMessages) return reply(bridge::rejected_text("too many long bridge messages at once"));
    it = parts_.emplace(part.id, std::string()).first;
  }
  if (it->second.size() + part.text.size() > bridge::kMaxMessageBytes) {
    parts_.erase(it);
    return reply(bridge::rejected_text(fmt::format(
        "bridge message of more than {0} bytes refused: a call may carry at most {0} bytes", bridge::kMaxMessageBytes)));
  }
  it->second += part.text;
  if (!part.last) return reply(bridge::resolved_text("null"));
  auto whole = std::make_shared<std::string>(std::move(it->second));
  parts_.erase(it);
  const std::string_view text = *whole;
  handle_text(std::move(whole), text, false, std::move(reply));
}

void PageBridge::handle_request(Result<bridge::Request> request, bool parts_allowed,
                                std::function<void(std::string)> reply) {
  if (!request) {
    log_warn("shell", fmt::format("handle_message: {}", request.error()));
    reply(bridge::rejected_text(request.error()));
    return;
  }
  if (auto* invoke = std::get_if<bridge::Invoke>(&*request)) {
    CommandCall call;
    call.name = std::move(invoke->command);
    call.args = CommandArgs::from_json(std::move(invoke->args));
    call.responder = responder_for(std::move(reply));
    call.window = "main";
    call.app = app_.lock();
    router_(std::move(call));
  } else if (auto* listen = std::get_if<bridge::Listen>(&*request)) {
    ++listeners_[listen->event];
    reply(bridge::resolved_text("null"));
  } else if (auto* unlisten = std::get_if<bridge::Unlisten>(&*request)) {
    auto it = listeners_.find(unlisten->event);
    if (it != listeners_.end() && --it->second <= 0) listeners_.erase(it);
    reply(bridge::resolved_text("null"));
  } else if (auto* op = std::get_if<bridge::ShellOp>(&*request)) {
    run_shell_op(op->op, op->args, std::move(reply));
  } else if (auto* part = std::get_if<bridge::Part>(&*request)) {
    if (!parts_allowed) return reply(bridge::rejected_text("bridge message part inside a part"));
    take_part(std::move(*part), std::move(reply));
  }
}

}  // namespace mossling
