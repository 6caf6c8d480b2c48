// What a paired device sees of the gateway configuration: every value that
// may be a credential is replaced by "***". Which keys hold credentials is
// decided by the key's last word, singular or plural, whatever its case and
// form ("apiKey", "api_key", "x-api-key", "OPENAI_API_KEY", "smtpPass",
// "Authorization", "clientSecrets"), so a provider or plugin we have never
// seen is masked too. Environment blocks hand credentials to programs under
// names of their own and are masked whole. Whatever the key, a URL carries
// its credentials in its user information, in a path segment or in a query
// value (a webhook's secret, a signed link): those parts are masked.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

constexpr std::string_view kMask = "***";

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The key's words in lower case: split at anything that is no letter or
// digit and where a lower-case letter or digit meets an upper-case one
// ("smtpPass" -> smtp, pass; "OPENAI_API_KEY" -> openai, api, key).
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  char previous = '\0';
  for (char c : key) {
    const bool alnum = is_letter(c) || is_digit(c);
    const bool camel_break = is_upper(c) && (is_lower(previous) || is_digit(previous));
    if ((!alnum || camel_break) && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    if (alnum) word += to_lower(c);
    previous = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A last word that names a credential, in the singular.
constexpr std::array kCredentialWords = {
    std::string_view("token"),      std::string_view("secret"),        std::string_view("password"),
    std::string_view("passwd"),     std::string_view("passphrase"),    std::string_view("pass"),
    std::string_view("pwd"),        std::string_view("key"),           std::string_view("apikey"),
    std::string_view("auth"),       std::string_view("oauth"),         std::string_view("authorization"),
    std::string_view("credential"), std::string_view("cookie"),        std::string_view("bearer"),
    std::string_view("refresh")};

// Endings that mark a credential even inside one lower-case word
// ("authtoken", "clientsecrets"); short ones like "key" or "pass" end too
// many harmless words ("hotkey", "bypass") to count there.
constexpr std::array kCredentialEndings = {std::string_view("token"), std::string_view("secret"),
                                           std::string_view("password"), std::string_view("passwd"),
                                           std::string_view("apikey")};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

// `word`, or its singular when it is a plural ("keys", "passes", "refreshes").
std::string_view singular(std::string_view word, std::span<const std::string_view> words) {
  if (is_one_of(word, words)) return word;
  for (std::string_view ending : {std::string_view("es"), std::string_view("s")}) {
    if (word.size() > ending.size() && word.ends_with(ending)) {
      std::string_view stem = word.substr(0, word.size() - ending.size());
      if (is_one_of(stem, words)) return stem;
    }
  }
  return word;
}

enum class KeyKind {
  plain,
  credential,
  // Model token counts share the plural with credentials ("maxTokens"):
  // their texts are masked, their numbers kept.
  token_counts,
  // "auth" and "oauth" also name blocks of settings (gateway.auth,
  // auth.profiles): their texts are masked, their objects looked into.
  settings_block,
  environment
};

KeyKind classify(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.empty()) return KeyKind::plain;
  const std::string_view last = words.back();
  if (last == "env" || last == "environment") return KeyKind::environment;
  const bool plural = singular(last, kCredentialWords) != last;
  const std::string_view word = singular(last, kCredentialWords);
  if (is_one_of(word, kCredentialWords)) {
    if (word == "auth" || word == "oauth") return KeyKind::settings_block;
    return word == "token" && plural ? KeyKind::token_counts : KeyKind::credential;
  }
  for (std::string_view ending : kCredentialEndings) {
    if (last.ends_with(ending)) return KeyKind::credential;
    if (last.ends_with(std::string(ending) + "s")) {
      return ending == "token" ? KeyKind::token_counts : KeyKind::credential;
    }
  }
  return KeyKind::plain;
}

// A query parameter that names what its value is: a credential key, or a
// signature ("sig", "X-Amz-Signature").
bool is_secret_parameter(std::string_view name) {
  const std::vector<std::string> words = key_words(name);
  if (!words.empty() && (words.back() == "sig" || words.back() == "signature")) return true;
  return classify(name) != KeyKind::plain && classify(name) != KeyKind::environment;
}

// A path segment or query value that reads like a generated secret: long,
// of the characters such secrets are made of, letters and digits mixed.
bool looks_generated(std::string_view part) {
  if (part.size() < 20) return false;
  bool letters = false;
  bool digits = false;
  for (char c : part) {
    if (is_letter(c)) {
      letters = true;
    } else if (is_digit(c)) {
      digits = true;
    } else if (c != '-' && c != '_') {
      return false;
    }
  }
  return letters && digits;
}

// The query (without its "?") with the secret values masked.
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

// `text` with its credentials masked when it is a URL ("scheme://..."), else
// nothing.
std::optional<std::string> mask_url(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || !is_letter(text[0])) return std::nullopt;
  for (char c : text.substr(0, scheme_end)) {
    if (!is_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string out(text.substr(0, scheme_end + 3));
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t fragment_at = rest.find('#');
  const std::string_view fragment = fragment_at == std::string_view::npos ? "" : rest.substr(fragment_at);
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
    if (looks_generated(segment.substr(1))) {
      out.append("/").append(kMask);
    } else {
      out.append(segment);
    }
    path = next == std::string_view::npos ? "" : path.substr(next);
  }
  if (query_at != std::string_view::npos) out.append("?").append(mask_query(rest.substr(query_at + 1)));
  out.append(fragment);
  return out;
}

bool is_private_key_text(std::string_view text) { return text.find("PRIVATE KEY-----") != std::string_view::npos; }

// A text under a key that holds no credential: masked whole when it is a
// private key, in its parts when it is a URL that carries one.
void mask_text(json& node) {
  const std::string& text = node.get_ref<const std::string&>();
  if (is_private_key_text(text)) {
    node = kMask;
  } else if (std::optional<std::string> url = mask_url(text); url && *url != text) {
    node = std::move(*url);
  }
}

// Every text in `node`, however deep, and every number unless `keep_numbers`.
void mask_all(json& node, bool keep_numbers) {
  if (node.is_string() || (node.is_number() && !keep_numbers)) {
    node = kMask;
    return;
  }
  if (node.is_object() || node.is_array()) {
    for (json& child : node) mask_all(child, keep_numbers);
  }
}

void mask(json& node);

// A settings block: its own texts (and those of its lists) masked, its
// objects looked into like any other.
void mask_block(json& node) {
  if (node.is_string() || node.is_number()) {
    node = kMask;
  } else if (node.is_array()) {
    for (json& item : node) mask_block(item);
  } else {
    mask(node);
  }
}

void mask(json& node) {
  if (node.is_array()) {
    for (json& item : node) mask(item);
    return;
  }
  if (node.is_string()) return mask_text(node);
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items()) {
    switch (classify(key)) {
      case KeyKind::credential:
      case KeyKind::environment:
        mask_all(value, false);
        break;
      case KeyKind::token_counts:
        mask_all(value, true);
        break;
      case KeyKind::settings_block:
        mask_block(value);
        break;
      case KeyKind::plain:
        mask(value);
        break;
    }
  }
}

}  // namespace

json redact_config_secrets(json config) {
  // The gateway's own token and password stay readable: a device needs them
  // to speak to the gateway through the relay. Nothing else of its block.
  const json::json_pointer auth("/gateway/auth");
  std::vector<std::pair<json::json_pointer, json>> kept;
  if (config.contains(auth) && config.at(auth).is_object()) {
    for (const char* name : {"token", "password"}) {
      if (config.at(auth).contains(name)) kept.emplace_back(auth / name, config.at(auth).at(name));
    }
  }
  mask(config);
  for (auto& [at, value] : kept) config[at] = std::move(value);
  return config;
}

}  // namespace mossling
