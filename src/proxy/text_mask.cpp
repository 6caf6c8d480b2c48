#include "proxy/text_mask.hpp"

#include <array>
#include <cstddef>

#include "proxy/credential_keys.hpp"

namespace mossling {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_base64url(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Texts that begin with one of these and are at least kMinPrefixedLength
// long, without a blank after the prefix, are keys or tokens of the service
// that issues them: masked whole, whatever key holds them.
constexpr std::size_t kMinPrefixedLength = 20;
constexpr std::array<std::string_view, 33> kCredentialPrefixes = {
    "sk-",         // OpenAI, Anthropic ("sk-ant-") and the services that copy their form
    "sk_live_",    "sk_test_", "rk_live_", "rk_test_",  // Stripe secret and restricted keys
    "whsec_",                                           // Stripe webhook secrets
    "ghp_",        "gho_",     "ghu_",     "ghs_",     "ghr_", "github_pat_",  // GitHub
    "glpat-",                                                                 // GitLab
    "xoxb-",       "xoxp-",    "xoxa-",    "xoxr-",    "xoxs-", "xapp-",       // Slack
    "AIza",                                                                   // Google API keys
    "ya29.",                                                                  // Google access tokens
    "gsk_",                                                                   // Groq
    "hf_",                                                                    // Hugging Face
    "r8_",                                                                    // Replicate
    "pplx-",                                                                  // Perplexity
    "xai-",                                                                   // xAI
    "npm_",        "pypi-",                                                   // package registries
    "SG.",                                                                    // SendGrid
    "shpat_",      "shpss_",                                                  // Shopify
    "dop_v1_",                                                                // DigitalOcean
    "Bearer ",                                                                // an Authorization value
};

bool has_credential_prefix(std::string_view text) {
  if (text.size() < kMinPrefixedLength) return false;
  for (std::string_view prefix : kCredentialPrefixes) {
    if (!text.starts_with(prefix)) continue;
    for (char c : text.substr(prefix.size())) {
      if (is_blank(c)) return false;
    }
    return true;
  }
  return false;
}

bool is_private_key_text(std::string_view text) { return text.find("PRIVATE KEY-----") != std::string_view::npos; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits: an incoming webhook's URL often carries
// one as its only secret.
bool is_uuid(std::string_view part) {
  if (part.size() != 36) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? part[i] != '-' : !is_hex(part[i])) return false;
  }
  return true;
}

// A path segment or query value that reads like a generated secret: a UUID,
// or long, of the characters such secrets are made of, with a stretch of
// eight or more where letters and digits mix. Release names mix them only
// in short pieces between their dashes ("claude-3-5-sonnet-20241022",
// "gpt-4o-mini-2024-07-18") and stay readable.
bool looks_generated(std::string_view part) {
  if (is_uuid(part)) return true;
  if (part.size() < 20) return false;
  std::size_t piece = 0;
  bool letters = false;
  bool digits = false;
  bool mixed_piece = false;
  for (char c : part) {
    if (c == '-' || c == '_') {
      piece = 0, letters = false, digits = false;
      continue;
    }
    if (!is_letter(c) && !is_digit(c)) return false;
    ++piece;
    (is_letter(c) ? letters : digits) = true;
    mixed_piece = mixed_piece || (piece >= 8 && letters && digits);
  }
  return mixed_piece;
}

// A query or fragment (without its "?" or "#") with the secret values masked.
std::string mask_query(std::string_view query) {
  std::string out;
  while (true) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out += looks_generated(piece) ? kMask : piece;
    } else {
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      out.append(name).append("=");
      out += !value.empty() && (is_secret_parameter(name) || looks_generated(value)) ? kMask : value;
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

// `url` with its credentials masked; its authority begins at `authority_at`
// (after "scheme://", or after "//" for a URL without a scheme).
std::string mask_url(std::string_view url, std::size_t authority_at) {
  std::string out(url.substr(0, authority_at));
  std::string_view rest = url.substr(authority_at);
  const std::size_t fragment_at = rest.find('#');
  const std::string_view fragment = fragment_at == std::string_view::npos ? "" : rest.substr(fragment_at + 1);
  rest = rest.substr(0, fragment_at);
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  // The host is after the last "@": before it a user, a password or both.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.append(kMask).append(authority.substr(at));
  } else {
    out.append(authority);
  }
  rest = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  const std::size_t query_at = rest.find('?');
  std::string_view path = rest.substr(0, query_at);
  while (!path.empty()) {
    // Each segment with the "/" before it.
    const std::size_t next = path.find('/', 1);
    const std::string_view segment = path.substr(0, next);
    out.append(looks_generated(segment.substr(1)) ? std::string("/").append(kMask) : std::string(segment));
    path = next == std::string_view::npos ? "" : path.substr(next);
  }
  if (query_at != std::string_view::npos) out.append("?").append(mask_query(rest.substr(query_at + 1)));
  if (fragment_at != std::string_view::npos) {
    // An OAuth redirect hands its tokens over in the fragment, written like a query.
    out.append("#").append(fragment.find('=') != std::string_view::npos ? mask_query(fragment)
                           : looks_generated(fragment)                   ? std::string(kMask)
                                                                         : std::string(fragment));
  }
  return out;
}

bool is_scheme_char(char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where a word of free text may begin: after a blank or an opening mark.
bool opens_word(char c) {
  return is_blank(c) || c == '"' || c == '\'' || c == '(' || c == '<' || c == '[' || c == '{' || c == '=' ||
         c == ',' || c == ';';
}

std::size_t url_end(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of(" \t\r\n\"'<>", from);
  return end == std::string_view::npos ? text.size() : end;
}

// Every URL in the text, with a scheme ("connect with https://u:p@host") or
// without one ("//admin:pw@db/x"), masked in its parts.
std::string mask_urls(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t slashes = text.find("//"); slashes != std::string_view::npos; slashes = text.find("//", slashes)) {
    std::size_t start = slashes;
    if (slashes > 0 && text[slashes - 1] == ':') {
      start = slashes - 1;
      while (start > copied && is_scheme_char(text[start - 1])) --start;
      while (start < slashes - 1 && !is_letter(text[start])) ++start;
      if (start == slashes - 1) {  // no scheme before the colon
        slashes += 2;
        continue;
      }
    } else if (slashes > 0 && !opens_word(text[slashes - 1])) {
      slashes += 2;
      continue;
    }
    const std::size_t end = url_end(text, slashes);
    out.append(text.substr(copied, start - copied));
    out.append(mask_url(text.substr(start, end - start), slashes + 2 - start));
    copied = slashes = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Schemes whose address is itself user@host ("mailto:name@host"): no password.
bool is_address_scheme(std::string_view word) {
  for (std::string_view scheme : {"mailto", "sip", "sips", "xmpp", "tel"}) {
    if (iequals(word, scheme)) return true;
  }
  return false;
}

// User information without a scheme ("admin:pw@db:5432"). A name and a host
// ("name@host", "git@host:path") carry no password and stay.
std::string mask_userinfo(std::string_view text) {
  std::string out;
  std::size_t word_start = 0;
  while (word_start < text.size()) {
    std::size_t word_end = word_start;
    while (word_end < text.size() && !is_blank(text[word_end])) ++word_end;
    std::string_view word = text.substr(word_start, word_end - word_start);
    const std::size_t at = word.rfind('@');
    if (at != std::string_view::npos && word.find("//") == std::string_view::npos) {
      std::size_t from = at;
      while (from > 0 && !opens_word(word[from - 1])) --from;
      const std::string_view user = word.substr(from, at - from);
      const std::size_t colon = user.find(':');
      if (colon != std::string_view::npos && colon > 0 && colon + 1 < user.size() &&
          user.find('/') == std::string_view::npos && !is_address_scheme(user.substr(0, colon))) {
        out.append(word.substr(0, from)).append(kMask).append(word.substr(at));
        word = "";
      }
    }
    out.append(word);
    while (word_end < text.size() && is_blank(text[word_end])) out += text[word_end++];
    word_start = word_end;
  }
  return out;
}

// password=, passwd= and pwd= pairs of connection strings ("Server=db;
// Password=secret;"), in any letter case; a value in braces is taken whole.
std::string mask_password_pairs(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && (is_letter(text[i - 1]) || is_digit(text[i - 1]))) continue;
    std::size_t name_end = 0;
    for (std::string_view name : {"password=", "passwd=", "pwd="}) {
      if (iequals(text.substr(i, name.size()), name)) name_end = i + name.size();
    }
    if (name_end == 0) continue;
    std::size_t value_end = name_end;
    if (value_end < text.size() && text[value_end] == '{') {
      value_end = text.find('}', value_end);
      value_end = value_end == std::string_view::npos ? text.size() : value_end + 1;
    } else {
      value_end = text.find_first_of(";& \t\r\n\"'", value_end);
      if (value_end == std::string_view::npos) value_end = text.size();
    }
    const std::string_view value = text.substr(name_end, value_end - name_end);
    if (value.empty() || value == kMask) continue;
    out.append(text.substr(copied, name_end - copied)).append(kMask);
    copied = i = value_end;
  }
  out.append(text.substr(copied));
  return out;
}

// The end of a run of base64url characters from `at`.
std::size_t base64url_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_base64url(text[at])) ++at;
  return at;
}

// JSON Web Tokens: three base64url parts joined by dots, the first (a JSON
// header) beginning "eyJ"; the signature may be empty.
std::string mask_jwts(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t start = text.find("eyJ"); start != std::string_view::npos; start = text.find("eyJ", start + 1)) {
    if (start > 0 && is_base64url(text[start - 1])) continue;
    const std::size_t header_end = base64url_end(text, start);
    if (header_end >= text.size() || text[header_end] != '.') continue;
    const std::size_t payload_end = base64url_end(text, header_end + 1);
    if (payload_end == header_end + 1 || payload_end >= text.size() || text[payload_end] != '.') continue;
    const std::size_t end = base64url_end(text, payload_end + 1);
    out.append(text.substr(copied, start - copied)).append(kMask);
    copied = end;
    start = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string mask_credentials_in_text(std::string_view text) {
  if (is_private_key_text(text) || has_credential_prefix(text)) return std::string(kMask);
  return mask_jwts(mask_password_pairs(mask_userinfo(mask_urls(text))));
}

bool looks_like_generated_signature(std::string_view text) {
  if (text.size() < 16) return false;
  for (char c : text) {
    if (is_blank(c)) return false;
  }
  return true;
}

}  // namespace mossling
