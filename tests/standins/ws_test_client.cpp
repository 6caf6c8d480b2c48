/*
 * Connects a test to the gateway and signs its connect request. Each client has a thread that runs
 * the io_context: a chain of reads puts parsed frames into a queue, and the test thread takes them
 * out by waiting on a condition variable. Sending goes the other way, posted to the socket's
 * strand and written one message at a time. The second half derives Ed25519 devices from seeds and
 * builds the connect params, and handshake() joins both halves by answering the server's
 * challenge.
 */
#include "ws_test_client.hpp"

#include <sodium.h>

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace standin_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct WsClient::Impl {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{net::make_strand(io)};
  beast::flat_buffer buffer;
  std::thread thread;

  // Guards frames, closed and close_code, which the io thread writes and the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<json> frames;
  bool closed = false;
  int close_code = 0;

  // out and writing are touched only on the strand, so they need no lock. An entry with a
  // close_reason is a request to close, and its text is ignored.
  std::deque<std::pair<std::string, std::optional<websocket::close_reason>>> out;
  bool writing = false;

  // Starts itself again after each frame, so one read is pending until an error ends the chain.
  // Beast also answers pings and close frames only during a read.
  void read() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lock(mu);
      if (ec) {
        closed = true;
        // The peer's code is known only after a closing handshake; a dropped connection reports 0.
        close_code = ec == websocket::error::closed ? static_cast<int>(ws.reason().code) : 0;
        cv.notify_all();
        return;
      }
      frames.push_back(json::parse(beast::buffers_to_string(buffer.data()), nullptr, false));
      // The next read appends to the buffer, so without this the next frame would begin with the
      // text of this one.
      buffer.consume(buffer.size());
      cv.notify_all();
      // Starting the read with mu held cannot deadlock, because Asio does not call the handler
      // from inside async_read.
      read();
    });
  }

  // Beast allows one write at a time, so the next entry starts only from the completion of the one
  // before.
  void write_next() {
    if (out.empty()) {
      writing = false;
      return;
    }
    writing = true;
    auto& next = out.front();
    if (next.second) {
      ws.async_close(*next.second, [this](beast::error_code) {
        // Entries queued behind the close are dropped, as nothing may follow a close frame.
        out.clear();
        writing = false;
      });
      return;
    }
    // The buffer only points into the front entry, so that entry is popped after the write has
    // finished and not before.
    ws.async_write(net::buffer(next.first), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        out.clear();
        writing = false;
        return;
      }
      out.pop_front();
      write_next();
    });
  }

  // Callable from the test thread. If a write is in progress the entry just waits, and
  // write_next() reaches it later.
  void enqueue(std::string text, std::optional<websocket::close_reason> close) {
    net::post(ws.get_executor(), [this, text = std::move(text), close] {
      out.emplace_back(text, close);
      if (!writing) write_next();
    });
  }
};

// Connect and upgrade block and throw on failure. The thread starts last, so a throw leaves none
// behind to be joined.
WsClient::WsClient(std::uint16_t port, const std::optional<std::string>& origin, const std::string& target)
    : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  beast::get_lowest_layer(impl_->ws).connect(ep);
  impl_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (origin) req.set(beast::http::field::origin, *origin);
  }));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
  impl_->ws.text(true);
  // The first read has to be pending before run() starts, because run() returns at once when it
  // has no work.
  impl_->read();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Closing the socket fails the pending read, run() then has no work left and the thread can be
// joined. The close is posted because a socket must not be used from two threads at once. No close
// frame is sent.
WsClient::~WsClient() {
  beast::error_code ec;
  net::post(impl_->ws.get_executor(), [this] {
    beast::error_code e;
    beast::get_lowest_layer(impl_->ws).socket().close(e);
  });
  impl_->thread.join();
}

// Only queues the frame; a failed write is not reported here.
void WsClient::send(const json& frame) { impl_->enqueue(frame.dump(), std::nullopt); }
void WsClient::send_text(const std::string& text) { impl_->enqueue(text, std::nullopt); }

std::optional<json> WsClient::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // Frames that came before the close are still handed out one by one; nullopt for a closed socket
  // comes only once the queue is empty.
  impl_->cv.wait_for(lock, limit, [this] { return !impl_->frames.empty() || impl_->closed; });
  if (impl_->frames.empty()) return std::nullopt;
  json frame = std::move(impl_->frames.front());
  impl_->frames.pop_front();
  return frame;
}

json WsClient::request(const std::string& method, const json& params, std::chrono::milliseconds limit) {
  // Shared by all clients, so an id is not used twice in the process.
  static std::atomic<unsigned> counter{0};
  std::string id = "req-" + std::to_string(++counter);
  send({{"type", "req"}, {"id", id}, {"method", method}, {"params", params}});
  auto deadline = Clock::now() + limit;
  std::unique_lock lock(impl_->mu);
  for (;;) {
    // Scans the whole queue after each wake-up and removes only the matching response, so the
    // other frames keep their order.
    for (auto it = impl_->frames.begin(); it != impl_->frames.end(); ++it) {
      if (it->is_object() && it->value("type", "") == "res" && it->value("id", "") == id) {
        json res = std::move(*it);
        impl_->frames.erase(it);
        return res;
      }
    }
    if (impl_->closed || impl_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      throw std::runtime_error("no response to " + method);
    }
  }
}

// The time left is computed anew for each frame, so limit covers the whole wait. Dropped frames
// include responses.
std::optional<json> WsClient::next_event(const std::string& name, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!frame) return std::nullopt;
    if (frame->value("type", "") == "event" && frame->value("event", "") == name) return frame;
  }
  return std::nullopt;
}

// Goes through the same queue as send(), so frames sent earlier leave first.
void WsClient::close(std::optional<int> code, const std::string& reason) {
  websocket::close_reason why;
  if (code) why = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
  impl_->enqueue({}, why);
}

// Returns -1 if the socket is still open when the limit passes, and 0 if it ended without a close
// code.
int WsClient::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, limit, [this] { return impl_->closed; });
  return impl_->closed ? impl_->close_code : -1;
}

namespace {

// The encoded length counts the closing NUL, 44 for a 32-byte key, so the string is cut to its 43
// characters afterwards.
std::string b64url(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// libsodium reads exactly 32 bytes from the seed without checking its size. sodium_init() returns
// 1 when it has run before, so only a negative result is an error.
Device device_from_seed(const std::string& seed) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, pk, sizeof pk);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return {seed, b64url(pk, sizeof pk), hex};
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Built byte by byte because the first byte is zero, which would end a C string.
Device golden_device() {
  std::string seed;
  for (int i = 0; i < 32; ++i) seed += static_cast<char>(i);
  return device_from_seed(seed);
}

Device random_device() {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string seed(32, '\0');
  randombytes_buf(seed.data(), seed.size());
  return device_from_seed(seed);
}

// Derives the secret key from the seed again, since Device does not store it.
std::string sign_text(const Device& device, const std::string& text) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(device.seed.data()));
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
  return b64url(sig, sizeof sig);
}

// The signed text repeats client id, mode, role and scopes from the JSON, so a change to one must
// be made in both or the signature will not match the frame. The password is not signed.
json connect_params(const ConnectOptions& o) {
  static const char* kScopes = "operator.admin,operator.read,operator.write,operator.approvals,operator.pairing";
  json params = {{"minProtocol", 3}, {"maxProtocol", 3},
                 {"client", {{"id", "tidewell-control-ui"}, {"version", "mossling"}, {"platform", "Linux x86_64"},
                             {"mode", "webchat"}, {"instanceId", "test"}}},
                 {"role", "operator"},
                 {"scopes", {"operator.admin", "operator.read", "operator.write", "operator.approvals", "operator.pairing"}}};
  json auth = json::object();
  if (o.token) auth["token"] = *o.token;
  if (o.password) auth["password"] = *o.password;
  if (!auth.empty()) params["auth"] = auth;
  if (o.device) {
    std::int64_t at = o.signed_at ? o.signed_at : now_ms();
    // An id given in the options is also the one signed, so a test can present a wrong id under a
    // signature that still fits its text.
    std::string id = o.device_id.empty() ? o.device->id : o.device_id;
    std::string text = "v2|" + id + "|tidewell-control-ui|webchat|operator|" + kScopes + "|" + std::to_string(at) +
                       "|" + o.token.value_or("") + "|" + o.nonce;
    params["device"] = {{"id", id}, {"publicKey", o.device->public_key}, {"signature", sign_text(*o.device, text)},
                        {"signedAt", at}, {"nonce", o.nonce}};
  }
  return params;
}

// Must be the first use of a new client, or the challenge may already be consumed. It replaces any
// nonce in options and returns a refusal like any other response.
json handshake(WsClient& client, ConnectOptions options) {
  auto challenge = client.next_event("connect.challenge");
  if (!challenge) throw std::runtime_error("no connect.challenge");
  options.nonce = (*challenge)["payload"]["nonce"].get<std::string>();
  return client.request("connect", connect_params(options));
}

}  // namespace standin_test
