#include "chat/send_message.hpp"

#include <fmt/format.h>

#include "chat/http_text.hpp"
#include "chat/reply_stream.hpp"
#include "chat/responses_client.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "tidewell-chat";
constexpr std::string_view kUnreachable =
    "Tidewell is unreachable. Is the gateway running? Start it with: tidewell onboard "
    "--install-daemon";
constexpr std::string_view kResponsesDisabled =
    "OpenResponses API is not enabled (405). Using CLI. To enable streaming: add "
    "gateway.http.endpoints.responses.enabled: true to ~/.tidewell/tidewell.json";

// The start of every failure after the request went out whole.
constexpr std::string_view kNoAnswer = "The message went to Tidewell, but no answer came";

// Of an error body only the first line is shown; no more than this is read.
constexpr std::size_t kLongestErrorBody = 64 * 1024;

// Follows the response as it arrives: a 2xx body goes through the reply
// stream, any other body is collected for the error text.
class ChatExchange final : public ResponseSink {
 public:
  explicit ChatExchange(AppHandle& app) : stream_(app) {}

  void on_head(unsigned status, std::string_view content_type) override {
    status_ = status;
    content_type_ = std::string(content_type);
    log_info(kService,
             fmt::format("send_tidewell_message: response_status={}", status_text(status)));
    if (streaming()) log_info(kService, "send_tidewell_message: starting SSE stream");
  }

  bool on_piece(std::string_view bytes) override {
    if (!streaming()) {
      error_body_.append(bytes.substr(0, kLongestErrorBody - error_body_.size()));
      // Enough for the first line: the rest is never read.
      error_body_complete_ = error_body_.size() >= kLongestErrorBody ||
                             error_body_.find('\n') != std::string::npos;
      return !error_body_complete_;
    }
    return stream_.feed(bytes) == ReplyStream::State::kReading;
  }

  bool got_head() const { return status_ != 0; }
  bool streaming() const { return status_ >= 200 && status_ <= 299; }

  Result<void> streamed_outcome(PostEnd end) {
    // A line too long to hold that the reply needs is no reply but a broken
    // or hostile peer: a read failure.
    if (stream_.state() == ReplyStream::State::kBroken) return Err("error decoding response body");
    if (stream_.state() == ReplyStream::State::kReading) {
      if (end != PostEnd::kBodyEnded) return Err("error decoding response body");
      stream_.end_of_body();
    }
    if (stream_.state() == ReplyStream::State::kFailed) return Err(stream_.failure());
    return {};
  }

  Err error_status(PostEnd end) const {
    if (status_ == 405) return Err(std::string(kResponsesDisabled));
    // A body that could not be read whole counts as empty.
    std::string body = end == PostEnd::kBodyEnded || error_body_complete_
                           ? decode_body_text(error_body_, content_type_)
                           : "";
    return Err(fmt::format("Tidewell API error ({}): {}", status_text(status_), first_line(body)));
  }

 private:
  ReplyStream stream_;
  unsigned status_ = 0;
  std::string content_type_;
  std::string error_body_;
  bool error_body_complete_ = false;
};

std::string request_body(const std::string& message) {
  ordered_json body = ordered_json::object();
  body["model"] = "tidewell";
  body["input"] = message;
  body["stream"] = true;
  body["user"] = "mossling";
  Result<std::string> text = to_compact_json(body);
  return text ? *text : std::string();
}

Err failure_before_response(PostEnd end, const std::string& url) {
  switch (end) {
    case PostEnd::kInvalidRequest: return Err("builder error");
    case PostEnd::kConnectFailed:
    case PostEnd::kTimedOut: return Err(std::string(kUnreachable));
    // The gateway has the message and may be answering it: the page must not
    // send it again by another road.
    case PostEnd::kHeadTimedOut: return Err(fmt::format("{} in time.", kNoAnswer));
    case PostEnd::kHeadFailed: return Err(fmt::format("{}: the connection broke.", kNoAnswer));
    default: return Err(fmt::format("error sending request for url ({})", url));
  }
}

}  // namespace

std::string responses_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}/v1/responses", base_url);
}

Result<void> send_tidewell_message(AppHandle& app, const std::string& message,
                                   const std::optional<std::string>& session_key) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  Result<GatewayConnectionConfig> config = read_gateway_config(*snap);
  if (!config) return Err(config.error());

  const std::string key =
      session_key && !session_key->empty() ? *session_key : std::string(kDefaultSessionKey);
  StreamedPost post;
  post.url = responses_url(config->base_url);
  log_info(kService, fmt::format("send_tidewell_message: url={}, msg_len={}, session_key={}, token={}",
                                 post.url, message.size(), key, config->token.has_value()));
  post.headers = {{"Content-Type", "application/json"},
                  {"x-tidewell-agent-id", "main"},
                  {"x-tidewell-session-key", key}};
  if (config->token) post.headers.emplace_back("Authorization", fmt::format("Bearer {}", *config->token));
  post.body = request_body(message);
  post.limit = timing().chat_response_limit;

  ChatExchange exchange(app);
  PostEnd end = post_streamed(post, exchange);
  if (!exchange.got_head()) return failure_before_response(end, post.url);
  if (!exchange.streaming()) return exchange.error_status(end);
  return exchange.streamed_outcome(end);
}

namespace commands {

Result<void> send_tidewell_message(CommandContext& ctx) {
  return mossling::send_tidewell_message(ctx.app(), ctx.text("message"),
                                         ctx.optional_text("sessionKey"));
}

}  // namespace commands

}  // namespace mossling
