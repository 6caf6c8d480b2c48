/*
 * Drives a browser session over plain HTTP on the loopback interface. WebDriver owns the driver
 * process and hands out a WebDriverSession, which holds just a port and a session id. Session
 * calls go through command(), which makes one http_request() on a fresh connection and unwraps the
 * "value" of the JSON answer; the script helpers build on that. A session should end before its
 * WebDriver is destroyed, because ending it is itself a request to the driver. Failures come back
 * as Result errors.
 */
#include "window/webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/unique_fd.hpp"
#include "support/loopback.hpp"

namespace mossling::window_test {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor is owned from the start, so the error returns close it too. The message is built
// before that close, so errno still belongs to the failed call.
Result<UniqueFd> connect_loopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Err{fmt::format("socket: {}", std::strerror(errno))};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Err{fmt::format("connect to port {}: {}", port, std::strerror(errno))};
  }
  return fd;
}

// send() may take part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a closed peer into an error return; otherwise SIGPIPE would end the test program. Empty
// data sends nothing and succeeds.
Result<void> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err{fmt::format("send: {}", std::strerror(errno))};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads until the peer closes (we always ask for Connection: close).
Result<std::string> read_all(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[65536];
  for (;;) {
    // Worked out afresh on each pass, so the deadline covers the whole answer and not each wait.
    // Less than a millisecond left rounds down to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Err{"timed out waiting for the driver's answer"};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that ran out of time goes back to the check above, which reports the time-out.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{fmt::format("recv: {}", std::strerror(errno))};
    // End of stream is the sole sign that the answer is complete, since Content-Length is not
    // looked at; this is why http_request() sends Connection: close.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Joins the chunks of a chunked body. For "4\r\nabcd\r\n0\r\n\r\n" the size line ends at 1 and
// gives 4, "abcd" is copied from offset 3, 1 + 2 + 4 + 2 = 9 bytes are dropped, and the size 0
// then stops the loop. Parsing stops at the first non-hex character, so an extension after the
// size is ignored.
std::string decode_chunked(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t eol = body.find("\r\n");
    if (eol == std::string_view::npos) break;
    const std::size_t size = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
    if (size == 0) break;
    out.append(body.substr(eol + 2, size));
    body.remove_prefix(std::min(body.size(), eol + 2 + size + 2));
  }
  return out;
}

// JSON quoting and escaping keep an expression with quotes or line breaks readable on one line of
// an error message.
std::string js_string(const std::string& text) { return json(text).dump(); }

}  // namespace

// The deadline is fixed before connecting, so time spent on connecting and sending comes off the
// time left for reading.
Result<HttpReply> http_request(int port, std::string_view method, std::string_view path, std::string_view body,
                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Result<UniqueFd> fd = connect_loopback(port);
  if (!fd) return Err{fd.error()};
  const std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n",
      method, path, port, body.size());
  if (Result<void> r = send_all(fd->get(), head); !r) return Err{r.error()};
  if (Result<void> r = send_all(fd->get(), body); !r) return Err{r.error()};
  Result<std::string> raw = read_all(fd->get(), deadline);
  if (!raw) return Err{raw.error()};
  const std::size_t split = raw->find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long and its status code starts at offset 9; the length check
  // keeps the read below inside the string.
  if (split == std::string::npos || raw->size() < 12) return Err{"malformed HTTP answer"};
  HttpReply reply;
  reply.status = std::atoi(raw->c_str() + 9);
  std::string headers = raw->substr(0, split);
  // Header names are case-insensitive, so the search works on a lower-cased copy; the body is cut
  // from the untouched answer.
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reply.body = raw->substr(split + 4);
  if (headers.find("transfer-encoding: chunked") != std::string::npos) reply.body = decode_chunked(reply.body);
  return reply;
}


// The port is picked before the driver binds it, so another process can take it in between; hence
// up to three attempts, each with a new port. A failed spawn returns at once, as a new port would
// not help.
Result<WebDriver> WebDriver::start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = test::free_loopback_port();
    SpawnOptions options;
    options.argv = {"WebKitWebDriver", fmt::format("--port={}", port), "--host=127.0.0.1"};
    options.stdout_mode = Stdio::null;
    Result<ChildProcess> child = ChildProcess::spawn(options);
    if (!child) {
      return Err{fmt::format("cannot start WebKitWebDriver (package webkit2gtk-driver): {}", child.error())};
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      // Whatever the HTTP status, an answer means that the driver is listening.
      if (http_request(port, "GET", "/status", {}, std::chrono::seconds(2))) {
        return WebDriver(std::move(*child), port);
      }
      // A driver that has already exited will not answer, so the rest of the ten seconds is
      // skipped.
      if (Result<std::optional<ExitStatus>> done = child->try_wait(); done && *done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)child->kill(SIGKILL);
    (void)child->wait();
  }
  return Err{"WebKitWebDriver did not start"};
}

// After a move process_ is null, so the moved-from object stops nothing. Otherwise the driver gets
// SIGTERM and five seconds to leave before it is killed and reaped.
WebDriver::~WebDriver() {
  if (!process_) return;
  (void)process_->kill(SIGTERM);
  if (Result<std::optional<ExitStatus>> done = process_->wait_for(std::chrono::seconds(5)); !done || !*done) {
    (void)process_->kill(SIGKILL);
    (void)process_->wait();
  }
}

Result<WebDriverSession> WebDriver::new_session(const std::string& binary, const std::vector<std::string>& args) {
  json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  Result<HttpReply> reply = http_request(port_, "POST", "/session", caps.dump(), std::chrono::seconds(60));
  if (!reply) return Err{reply.error()};
  // With exceptions turned off, bad JSON yields a discarded value; contains() is false for it, so
  // it ends in the error branch below.
  json body = json::parse(reply->body, nullptr, false);
  if (reply->status != 200 || !body.contains("value") || !body["value"].contains("sessionId")) {
    return Err{fmt::format("new session failed ({}): {}", reply->status, reply->body)};
  }
  // The session object exists before the next request, so if setting the time-out fails its
  // destructor still ends the session.
  WebDriverSession session(port_, body["value"]["sessionId"].get<std::string>());
  if (Result<json> r = session.command("POST", "/timeouts", {{"script", 60000}}); !r) return Err{r.error()};
  return session;
}

// A moved-from string may keep its text, so the id is cleared by hand; otherwise the old object's
// destructor would delete the session that the new one is using.
WebDriverSession::WebDriverSession(WebDriverSession&& other) noexcept
    : port_(other.port_), id_(std::move(other.id_)) {
  other.id_.clear();
}

WebDriverSession::~WebDriverSession() { end(); }

// Can be called repeatedly: the first call clears the id, even when the request failed, and later
// ones, such as the destructor's, return at once.
void WebDriverSession::end() {
  if (id_.empty()) return;
  (void)http_request(port_, "DELETE", fmt::format("/session/{}", id_), {}, std::chrono::seconds(20));
  id_.clear();
}

// A null body is sent as no body at all, which suits GET. The answer is parsed before its status
// is looked at, so that an error can quote the driver's own "value".
Result<json> WebDriverSession::command(std::string_view method, const std::string& path, const json& body) const {
  Result<HttpReply> reply =
      http_request(port_, method, fmt::format("/session/{}{}", id_, path), body.is_null() ? "" : body.dump());
  if (!reply) return Err{reply.error()};
  json parsed = json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) return Err{fmt::format("bad answer: {}", reply->body)};
  if (reply->status != 200) return Err{fmt::format("WebDriver error {}: {}", reply->status, parsed["value"].dump())};
  return parsed["value"];
}

Result<json> WebDriverSession::execute(const std::string& script, const json& args) const {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<json> WebDriverSession::execute_async(const std::string& script, const json& args) const {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

// A rejection in the page is still a successful Result, with ok false inside; a Result error means
// that the command itself failed. Undefined becomes null because JSON would drop the field. The
// doubled braces belong to the template, while braces in the body pass through unchanged.
Result<json> WebDriverSession::run(const std::string& body) const {
  return execute_async(fmt::format(
      "const done = arguments[arguments.length - 1];"
      "(async () => {{ {} }})().then("
      "  (value) => done({{ok: true, value: value === undefined ? null : value}}),"
      "  (error) => done({{ok: false, type: typeof error,"
      "                    error: typeof error === 'string' ? error : String((error && error.stack) || error)}}));",
      body));
}

Result<json> WebDriverSession::settle(const std::string& expression) const {
  return run(fmt::format("return await ({});", expression));
}

// An error from the page is kept as the last answer and polling goes on. The !! turns a value such
// as 3 into true, but a promise is truthy too, so the expression must be synchronous.
Result<void> WebDriverSession::wait_until(const std::string& expression, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::string last;
  while (Clock::now() < deadline) {
    Result<json> r = execute(fmt::format("return !!({});", expression));
    if (r && *r == true) return {};
    last = r ? r->dump() : r.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Err{fmt::format("timed out waiting for {} (last: {})", js_string(expression), last)};
}

Result<json> WebDriverSession::window_rect() const { return command("GET", "/window/rect", json()); }

namespace {

// Takes the whole Result so that both finders can pass on their command's error unchanged.
Result<std::string> element_reference(Result<json> found) {
  if (!found) return Err{found.error()};
  if (!found->is_object() || !found->contains(kElementKey)) return Err{fmt::format("no element: {}", found->dump())};
  return (*found)[kElementKey].get<std::string>();
}

}  // namespace

Result<std::string> WebDriverSession::find_css(const std::string& selector) const {
  return element_reference(command("POST", "/element", {{"using", "css selector"}, {"value", selector}}));
}

Result<std::string> WebDriverSession::find_xpath(const std::string& xpath) const {
  return element_reference(command("POST", "/element", {{"using", "xpath"}, {"value", xpath}}));
}

}  // namespace mossling::window_test
