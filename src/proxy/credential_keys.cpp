#include "proxy/credential_keys.hpp"

#include <array>
#include <span>

namespace mossling {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

using Words = std::span<const std::string_view>;

// Words that name a credential, in the singular, wherever they stand last.
constexpr std::array<std::string_view, 18> kCredentialWords = {
    "token", "secret",     "password", "passwd", "passphrase", "pass",      "pwd",       "apikey",
    "cred",  "credential", "cookie",   "bearer", "pat",        "jwt",       "privatekey", "secretkey",
    "accesskey", "authorization"};

// "key" is a credential unless a word before it says what else it is.
constexpr std::array<std::string_view, 5> kPlainKeyQualifiers = {"hot", "sort", "primary", "foreign", "partition"};

// Words after a credential word that only say in which form it is kept
// ("tokenValue", "GOOGLE_CREDENTIALS_JSON"): the credential word counts as last.
constexpr std::array<std::string_view, 7> kFormWords = {"value", "data", "json", "raw", "b64", "pem", "text"};

// "refresh" and "access" name tokens inside an auth block ("oauth.access");
// elsewhere they are settings ("refresh": "5m", "autoRefresh").
constexpr std::array<std::string_view, 2> kAuthBlockWords = {"refresh", "access"};

// Endings that mark a credential even inside one lower-case word
// ("authtoken", "clientsecrets", "privatekey"); "key" or "pass" alone end
// too many harmless words ("hotkey", "bypass") to count there.
constexpr std::array<std::string_view, 8> kCredentialEndings = {
    "token", "secret", "password", "passwd", "apikey", "privatekey", "secretkey", "accesskey"};

bool is_one_of(std::string_view word, Words words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

// `word`, or its singular when it is the plural of one of `words` ("keys",
// "passes", "creds").
std::string_view singular(std::string_view word, Words words) {
  if (is_one_of(word, words)) return word;
  for (std::string_view ending : {std::string_view("es"), std::string_view("s")}) {
    if (word.size() > ending.size() && word.ends_with(ending)) {
      std::string_view stem = word.substr(0, word.size() - ending.size());
      if (is_one_of(stem, words)) return stem;
    }
  }
  return word;
}

// The words that decide: the key's words without the form words at their end.
std::vector<std::string> deciding_words(std::string_view key) {
  std::vector<std::string> words = key_words(key);
  while (words.size() > 1 && is_one_of(words.back(), kFormWords)) words.pop_back();
  return words;
}

KeyKind classify_key_word(const std::vector<std::string>& words, bool in_auth) {
  const std::string_view last = words.back();
  if (last == "env" || last == "environment") return KeyKind::environment;
  const std::string_view oauth_word = singular(last, std::array<std::string_view, 2>{"auth", "oauth"});
  if (oauth_word == "auth" || oauth_word == "oauth") return KeyKind::settings_block;
  const std::string_view signature = singular(last, std::array<std::string_view, 2>{"signature", "sig"});
  if (signature == "signature" || signature == "sig") return KeyKind::signature;
  if (const std::string_view key = singular(last, std::array<std::string_view, 1>{"key"}); key == "key") {
    // "keys" alone lists keys of a keyboard or a table ("keys": ["Enter"]).
    if (words.size() == 1 && key != last) return KeyKind::plain;
    if (words.size() > 1 && is_one_of(words[words.size() - 2], kPlainKeyQualifiers)) return KeyKind::plain;
    return KeyKind::credential;
  }
  if (is_one_of(singular(last, kAuthBlockWords), kAuthBlockWords)) {
    return in_auth ? KeyKind::credential : KeyKind::plain;
  }
  const std::string_view word = singular(last, kCredentialWords);
  if (is_one_of(word, kCredentialWords)) {
    const bool plural = word != last;
    return plural && (word == "token" || word == "pass") ? KeyKind::counts : KeyKind::credential;
  }
  for (std::string_view ending : kCredentialEndings) {
    if (last.ends_with(ending)) return KeyKind::credential;
    if (last.ends_with(std::string(ending) + "s")) return ending == "token" ? KeyKind::counts : KeyKind::credential;
  }
  return KeyKind::plain;
}

}  // namespace

std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const char previous = i > 0 ? key[i - 1] : '\0';
    const char next = i + 1 < key.size() ? key[i + 1] : '\0';
    const bool alnum = is_lower(c) || is_upper(c) || is_digit(c);
    const bool camel_break = is_upper(c) && (is_lower(previous) || is_digit(previous));
    const bool acronym_end = is_upper(c) && is_upper(previous) && is_lower(next);
    if ((!alnum || camel_break || acronym_end) && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    if (alnum) word += to_lower(c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

KeyKind classify_key(std::string_view key, bool in_auth) {
  const std::vector<std::string> words = deciding_words(key);
  if (words.empty()) return KeyKind::plain;
  return classify_key_word(words, in_auth);
}

bool is_secret_parameter(std::string_view name) {
  const KeyKind kind = classify_key(name, false);
  return kind != KeyKind::plain && kind != KeyKind::environment;
}

}  // namespace mossling
