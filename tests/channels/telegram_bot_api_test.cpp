/*
 * Runs telegram_get_me against loopback servers and checks the command, output, exit code and
 * verdict it reports. A test sets MOSSLING_TELEGRAM_API_URL first, mostly through point_at, then
 * makes the call and reads back the requests a scripted server recorded. Scripted servers supply
 * the HTTP answers; the last test adds a raw socket and an unused port for the cases in which no
 * usable answer arrives.
 */
#include "channels/telegram_bot_api.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "channel_test_support.hpp"
#include "support/loopback.hpp"
#include "support/scripted_http.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// The first line of a raw request.
std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

class TelegramBotApi : public test::ChannelTest {
 protected:
  // The setting gets a trailing slash that base_ does not have, so a test that expects base_ in
  // the reported command also shows that the slash is dropped.
  void point_at(std::uint16_t port) {
    base_ = fmt::format("http://127.0.0.1:{}", port);
    ::setenv("MOSSLING_TELEGRAM_API_URL", (base_ + "/").c_str(), 1);
  }
  std::string base_;
};

TEST_F(TelegramBotApi, AddressIsASettingWithThePublicDefault) {
  EXPECT_EQ(telegram_api_base_url(), "https://api.telegram.org");
  ::setenv("MOSSLING_TELEGRAM_API_URL", "  ", 1);
  // A setting of blanks alone counts as none, so the default comes back.
  EXPECT_EQ(telegram_api_base_url(), "https://api.telegram.org");
  ::setenv("MOSSLING_TELEGRAM_API_URL", "http://127.0.0.1:9//", 1);
  // Both trailing slashes go, since the request path brings its own leading one.
  EXPECT_EQ(telegram_api_base_url(), "http://127.0.0.1:9");
}

TEST_F(TelegramBotApi, AcceptedTokenAnswersTheReplyWithTheTokenHidden) {
  ScriptedHttpServer api(ScriptedResponse{
      .head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
      .pieces = {R"({"ok":true,"result":{"id":1,"is_bot":true}})"}});
  point_at(api.port());
  // The blanks and the newline around the paste are trimmed before the request is built, while the
  // colon inside the token stays unescaped.
  CommandResult r = telegram_get_me("  123:AB-c_d \n", 5s).result;
  EXPECT_EQ(r, (CommandResult{fmt::format("GET {}/bot***/getMe", base_),
                              R"({"ok":true,"result":{"id":1,"is_bot":true}})", 0}));
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(request_line(api.requests()[0]), "GET /bot123:AB-c_d/getMe HTTP/1.1");
}

// Whatever the user pasted stays one path segment of the getMe request.
TEST_F(TelegramBotApi, PastedTextCannotLeaveThePathSegment) {
  ScriptedHttpServer api(ScriptedResponse{.head = "HTTP/1.1 200 OK\r\n", .pieces = {"{}"}});
  point_at(api.port());
  // Signs that would end the segment are percent-encoded: / becomes %2F, ? becomes %3F and #
  // becomes %23. The dots stay as they are, because without a bare slash beside them they are no
  // step to a parent path.
  EXPECT_EQ(telegram_get_me("a/../b?c#d $(x)\"'", 5s).result.exit_code, 0);
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(request_line(api.requests()[0]),
            "GET /bota%2F..%2Fb%3Fc%23d%20%24%28x%29%22%27/getMe HTTP/1.1");
}

// As `curl -sf` reads it: any answer below 400 is the answer, a redirect
// included (it is not followed).
TEST_F(TelegramBotApi, AnswersBelow400AreReadAsTheyCome) {
  const struct {
    const char* name;
    std::string head;
  } cases[] = {
      {"a redirect", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/\r\n"},
      {"a 201", "HTTP/1.1 201 Created\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer api(ScriptedResponse{.head = c.head, .pieces = {"as it came"}});
    point_at(api.port());
    CommandResult r = telegram_get_me("x", 5s).result;
    // Following the redirect would lead away to port 1, so getting this body shows that the 302
    // itself was read as the answer.
    EXPECT_EQ(r.output, "as it came");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(api.requests().size(), 1u);
  }
}

// Only Telegram saying it knows no bot by the token (401, 404) refuses it;
// every way of getting no verdict says Telegram could not be reached, and why.
TEST_F(TelegramBotApi, OnlyARefusalCountsAgainstTheToken) {
  using Verdict = TelegramTokenCheck::Verdict;
  // One way the check can end and what it must report. A row has either a scripted answer and an
  // empty server, or no answer and a server name that picks the socket set-up in the loop.
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> answer;  // nullopt: see `server`
    const char* server;                      // "none", "silent", "tls"
    Verdict verdict;
    // These are curl's exit codes: 22 for a status of 400 or more, 63 for an answer over the size
    // limit, 7 for a failed connect, 28 for a time-out and 35 for a failed TLS handshake.
    int exit_code;
    const char* output;  // the whole output, or its start for the unreachable ones
  };
  const Case cases[] = {
      {"401", ScriptedResponse{.head = "HTTP/1.1 401 Unauthorized\r\n", .pieces = {R"({"ok":false})"}}, "",
       Verdict::refused, 22, ""},
      {"404", ScriptedResponse{.head = "HTTP/1.1 404 Not Found\r\n", .pieces = {R"({"ok":false})"}}, "",
       Verdict::refused, 22, ""},
      {"500", ScriptedResponse{.head = "HTTP/1.1 500 Internal Server Error\r\n", .pieces = {"x"}}, "",
       Verdict::unreachable, 22, "Could not reach Telegram: the Bot API answered HTTP 500"},
      // The bot's record is small: an answer past 1 MiB is not read.
      {"endless", ScriptedResponse{.head = "HTTP/1.1 200 OK\r\n", .pieces = {R"({"ok":true,"pad":")"},
                                   .endless = std::string(65536, 'x')},
       "", Verdict::unreachable, 63, "Could not reach Telegram: "},
      {"refused connect", std::nullopt, "none", Verdict::unreachable, 7, "Could not reach Telegram: "},
      {"time-out", std::nullopt, "silent", Verdict::unreachable, 28, "Could not reach Telegram: "},
      {"TLS", std::nullopt, "tls", Verdict::unreachable, 35, "Could not reach Telegram: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScriptedHttpServer> api;
    if (c.answer) api.emplace(*c.answer);
    // A server that takes the connection and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = test::loopback(0);
    // Port 0 in the bind lets the kernel choose a free port; getsockname then writes the chosen
    // one into addr.
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections to a listening socket without an accept, so in the silent
    // case the client connects and then waits in vain.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string server = c.server;
    std::thread plain;
    if (server == "none") {
      point_at(test::free_loopback_port());
    } else if (server == "silent") {
      point_at(ntohs(addr.sin_port));
    } else if (server == "tls") {
      // TLS spoken to a server that answers in plain text.
      ::setenv("MOSSLING_TELEGRAM_API_URL", fmt::format("https://127.0.0.1:{}", ntohs(addr.sin_port)).c_str(), 1);
      // The accept needs its own thread because telegram_get_me blocks this one until the
      // handshake has failed.
      plain = std::thread([silent] {
        const int conn = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        const std::string_view text = "HTTP/1.1 400 Bad Request\r\n\r\n";
        (void)::write(conn, text.data(), text.size());
        ::close(conn);
      });
    } else {
      point_at(api->port());
    }
    // Only the silent case is meant to run out of time. The others get 30 s, so that a slow
    // machine does not turn their result into a time-out.
    TelegramTokenCheck check = telegram_get_me("123:SECRET", server == "silent" ? 200ms : 30s);
    // The thread still uses the listening socket, so it is joined before that is closed.
    if (plain.joinable()) plain.join();
    ::close(silent);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.result.exit_code, c.exit_code);
    // A refusal has no text of its own. The other rows end in a reason that varies, so they are
    // checked by their start and by being longer than the fixed message alone.
    if (c.verdict == Verdict::refused) {
      EXPECT_EQ(check.result.output, c.output);
    } else {
      EXPECT_TRUE(check.result.output.starts_with(c.output)) << check.result.output;
      EXPECT_GT(check.result.output.size(), std::string_view(kTelegramUnreachable).size());
    }
    // The token is part of the request's address, so an error text that quoted the address would
    // give it away.
    EXPECT_EQ(check.result.output.find("SECRET"), std::string::npos);
    EXPECT_EQ(check.result.command.find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace mossling
