// The browser sign-in of the stand-in: a page with one button that signs in a
// local test user, hands the token back through the mossling deep link with
// the sign-in's nonce, and keeps it for the page's poll.
#include <algorithm>
#include <cctype>
#include <random>

#include <fmt/format.h>

#include "http_exchange.hpp"
#include "knobs.hpp"

namespace account_standin {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding: '+' is a space and "%41" is "A". A '%' without two hex digits after it,
// as in "%4" or "%zz", is kept as it stands rather than rejected.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of `key` in "a=1&b=2" (query string or form body), decoded.
std::string field(std::string_view pairs, std::string_view key) {
  while (!pairs.empty()) {
    std::string_view pair = pairs.substr(0, pairs.find('&'));
    // The last pair has no '&' after it, so min stops at the end of the text: "a=1&b=2" drops 4
    // characters, then the 3 that are left.
    pairs.remove_prefix(std::min(pairs.size(), pair.size() + 1));
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded %26 or %3D inside a value does not cut it.
    // The first match wins, and a missing key reads the same as an empty value.
    if (percent_decoded(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
  }
  return {};
}

std::string query_of(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

// The nonce is pasted unescaped into the form and the callback link, so allowing more characters
// means escaping it there. The cast is needed because isalnum is undefined for negative char
// values.
bool valid_nonce(std::string_view nonce) {
  if (nonce.empty() || nonce.size() > 128) return false;
  for (char c : nonce)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

bool valid_scheme(std::string_view scheme) { return scheme == "mossling" || scheme == "mossling-dev"; }

std::string random_hex(std::size_t bytes) {
  std::random_device device;
  std::string out;
  // One device call per byte, padded to two digits, so 16 bytes give 32 characters.
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", device() & 0xff);
  return out;
}

// Title and body go in unescaped; the callers pass fixed text or put in only values they checked
// first.
Answer html(unsigned status, std::string_view title, std::string_view body) {
  return {status,
          fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head>"
                      "<body>{}</body></html>",
                      title, body),
          "text/html; charset=utf-8"};
}

Answer bad_request(std::string_view why) { return html(400, "Sign-in failed", fmt::format("<p>{}</p>", why)); }

}  // namespace

Answer sign_in_page(const Exchange& ex) {
  std::string query = query_of(ex.request);
  std::string nonce = field(query, "nonce");
  std::string scheme = field(query, "scheme");
  if (scheme.empty()) scheme = "mossling";
  if (!valid_nonce(nonce)) return bad_request("The sign-in request has no valid nonce.");
  if (!valid_scheme(scheme)) return bad_request("The sign-in request names an unknown scheme.");
  // nonce and scheme passed the checks above, so they need no escaping.
  return html(200, "Sign in to Mossling",
              fmt::format("<h1>Sign in to Mossling</h1><p>This is the local stand-in account service.</p>"
                          "<form method=\"post\" action=\"/api/auth/signin/complete\">"
                          "<input type=\"hidden\" name=\"nonce\" value=\"{}\">"
                          "<input type=\"hidden\" name=\"scheme\" value=\"{}\">"
                          "<button type=\"submit\">Sign in as Local User</button></form>",
                          nonce, scheme));
}

// Finishes what the page's form posts. The fields are checked again because a post need not come
// from that page.
Answer finish_sign_in(const Exchange& ex) {
  const std::string& body = ex.request.body();
  std::string nonce = field(body, "nonce");
  std::string scheme = field(body, "scheme");
  if (scheme.empty()) scheme = "mossling";
  if (!valid_nonce(nonce)) return bad_request("The sign-in request has no valid nonce.");
  if (!valid_scheme(scheme)) return bad_request("The sign-in request names an unknown scheme.");

  std::string token = "local-" + random_hex(16);
  // The table learns the token before a poll can find it, so whoever polls it can use it at once.
  ex.state.tokens.add(token, {"u-local", "local@example.com", "Local User"});
  {
    std::lock_guard lock(ex.state.mutex);
    // A second sign-in with the same nonce replaces the token still waiting.
    ex.state.finished_sign_ins[nonce] = token;
  }
  // ACCOUNT_FAKE_CALLBACK_NONCE=omit sends the deep link without the nonce,
  // as a service that does not echo it would.
  std::string callback = fmt::format("{}://auth/callback?token={}", scheme, token);
  if (knob("ACCOUNT_FAKE_CALLBACK_NONCE").value_or("") != "omit") callback += "&nonce=" + nonce;
  return html(200, "Signed in",
              fmt::format("<meta http-equiv=\"refresh\" content=\"0;url={0}\">"
                          "<h1>Signed in</h1><p><a href=\"{0}\">Return to Mossling</a></p>",
                          callback));
}

// Hands each waiting token out once. Before the sign-in is finished, and again after the token was
// taken, the answer is 200 with a null token, so a caller cannot tell the two apart. Looking up
// and erasing under one lock keeps two polls from both getting it.
Answer poll_sign_in(const Exchange& ex, std::string_view nonce) {
  std::string key = percent_decoded(nonce);
  std::lock_guard lock(ex.state.mutex);
  auto it = ex.state.finished_sign_ins.find(key);
  if (it == ex.state.finished_sign_ins.end()) return Answer::json(200, {{"token", nullptr}});
  // The token is copied out first, since erase destroys the string the iterator refers to.
  nlohmann::json body = {{"token", it->second}};
  ex.state.finished_sign_ins.erase(it);
  return Answer::json(200, body);
}

}  // namespace account_standin
