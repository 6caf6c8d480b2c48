#pragma once
// Just enough of a W3C WebDriver client to drive the window through
// WebKitWebDriver: start the driver, open a session that launches the app
// with --automation, run scripts in the page, end the session.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling::window_test {

// One HTTP/1.1 request to 127.0.0.1:port (a connection per request).
struct HttpReply {
  int status = 0;
  std::string body;
};
Result<HttpReply> http_request(int port, std::string_view method, std::string_view path,
                               std::string_view body = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60));

class WebDriverSession;

// The key under which the protocol hands out element references; a script
// argument {kElementKey: reference} arrives in the page as the element.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

class WebDriver {
 public:
  // Starts WebKitWebDriver (found on PATH) and waits until it answers.
  static Result<WebDriver> start();
  WebDriver(WebDriver&&) noexcept = default;
  WebDriver& operator=(WebDriver&&) noexcept = default;
  ~WebDriver();

  // Launches `binary` with `args` (the driver adds nothing) and attaches.
  Result<WebDriverSession> new_session(const std::string& binary, const std::vector<std::string>& args);

  int port() const { return port_; }

 private:
  WebDriver(ChildProcess process, int port) : process_(std::make_unique<ChildProcess>(std::move(process))), port_(port) {}
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class WebDriverSession {
 public:
  WebDriverSession(int port, std::string id) : port_(port), id_(std::move(id)) {}
  WebDriverSession(WebDriverSession&& other) noexcept;
  WebDriverSession& operator=(WebDriverSession&&) = delete;
  ~WebDriverSession();

  // Runs `script` (a function body; arguments[0..]) in the page; its value.
  Result<json> execute(const std::string& script, const json& args = json::array()) const;
  // The same with a callback as the last argument, for promises:
  //   arguments[arguments.length - 1](value)
  Result<json> execute_async(const std::string& script, const json& args = json::array()) const;
  // Runs `body` as an async function in the page and answers {ok, value},
  // or {ok: false, error, type} with the rejection (as text) and its typeof.
  Result<json> run(const std::string& body) const;
  // run("return await (" + expression + ");")
  Result<json> settle(const std::string& expression) const;

  // Polls `expression` until it is true, or fails after `timeout`.
  Result<void> wait_until(const std::string& expression, std::chrono::milliseconds timeout) const;

  Result<json> window_rect() const;

  // The first element matching a CSS selector or an XPath: its reference.
  // (WebKitGTK 6.0's driver finds elements but cannot click or type; the
  // journeys give their input through the X server, see X11Display.)
  Result<std::string> find_css(const std::string& selector) const;
  Result<std::string> find_xpath(const std::string& xpath) const;

  // Any other WebDriver command of this session ("/timeouts", ...).
  Result<json> command(std::string_view method, const std::string& path, const json& body) const;

  // Ends the session (the driver then asks the app to close its view).
  void end();

 private:
  int port_;
  std::string id_;
};

}  // namespace mossling::window_test
