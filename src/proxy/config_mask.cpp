// What a paired device sees of the gateway configuration: every value that
// may be a credential is replaced by "***". Which keys hold credentials is
// decided by the key's last word, whatever its case and form ("apiKey",
// "api_key", "x-api-key", "OPENAI_API_KEY", "smtpPass", "Authorization"), so
// a provider or plugin we have never seen is masked too. Environment blocks
// hand credentials to programs under names of their own and are masked whole.
#include <array>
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
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The key's words in lower case: split at anything that is no letter or
// digit and where a lower-case letter or digit meets an upper-case one
// ("smtpPass" -> smtp, pass; "OPENAI_API_KEY" -> openai, api, key).
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  char previous = '\0';
  for (char c : key) {
    const bool alnum = is_lower(c) || is_upper(c) || is_digit(c);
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

// A last word that names a credential. "tokens" is not among them: it counts
// model tokens (maxTokens).
constexpr std::array kCredentialWords = {
    std::string_view("token"),      std::string_view("secret"),   std::string_view("password"),
    std::string_view("passwd"),     std::string_view("passphrase"), std::string_view("pass"),
    std::string_view("pwd"),        std::string_view("key"),      std::string_view("apikey"),
    std::string_view("auth"),       std::string_view("authorization"), std::string_view("credential"),
    std::string_view("credentials"), std::string_view("cookie")};

// Endings that mark a credential even inside one lower-case word
// ("authtoken", "clientsecret"); short ones like "key" or "pass" end too
// many harmless words ("hotkey", "bypass") to count there.
constexpr std::array kCredentialEndings = {std::string_view("token"), std::string_view("secret"),
                                           std::string_view("password"), std::string_view("passwd"),
                                           std::string_view("apikey")};

enum class KeyKind { plain, credential, settings_block, environment };

KeyKind classify(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.empty()) return KeyKind::plain;
  const std::string_view last = words.back();
  if (last == "env" || last == "environment") return KeyKind::environment;
  for (std::string_view word : kCredentialWords) {
    // "auth" also names blocks of settings (gateway.auth, auth.profiles):
    // its texts are masked, its objects looked into.
    if (last == word) return word == "auth" ? KeyKind::settings_block : KeyKind::credential;
  }
  for (std::string_view ending : kCredentialEndings) {
    if (last.ends_with(ending)) return KeyKind::credential;
  }
  return KeyKind::plain;
}

bool is_private_key_text(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find("PRIVATE KEY-----") != std::string::npos;
}

// Every text and number in `node`, however deep.
void mask_all(json& node) {
  if (node.is_string() || node.is_number()) {
    node = kMask;
    return;
  }
  if (node.is_object() || node.is_array()) {
    for (json& child : node) mask_all(child);
  }
}

void mask(json& node) {
  if (node.is_array()) {
    for (json& item : node) mask(item);
    return;
  }
  if (is_private_key_text(node)) {
    node = kMask;
    return;
  }
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items()) {
    switch (classify(key)) {
      case KeyKind::credential:
      case KeyKind::environment:
        mask_all(value);
        break;
      case KeyKind::settings_block:
        if (value.is_string() || value.is_number()) {
          value = kMask;
        } else {
          mask(value);
        }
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
