#pragma once
// Which configuration keys hold credentials, decided by the key's words
// whatever its case and form ("apiKey", "api_key", "x-api-key",
// "OPENAI_API_KEY", "OpenAIKey", "smtpPass", "Authorization"), so a provider
// or plugin we have never seen is masked too. No JSON here: the walk over
// the configuration is config_mask.cpp's, the texts text_mask.cpp's.
#include <string>
#include <string_view>
#include <vector>

namespace mossling {

enum class KeyKind {
  plain,
  credential,
  // Counts share their plural with credentials ("maxTokens", "passes"):
  // texts under them are masked, numbers kept.
  counts,
  // "auth" and "oauth" also name blocks of settings (gateway.auth,
  // auth.profiles): their own texts are masked, their objects looked into.
  settings_block,
  // "signature" is also the closing line of a message: only a value that
  // looks generated is masked.
  signature,
  // Environment blocks hand credentials to programs under names of their
  // own: masked whole.
  environment
};

// The key's words in lower case: split at anything that is no letter or
// digit, where a lower-case letter or digit meets a capital, and before the
// last capital of a run that a lower-case letter follows ("smtpPass" ->
// smtp, pass; "OpenAIKey" -> open, ai, key; "XAIKey" -> xai, key).
std::vector<std::string> key_words(std::string_view key);

// How the value of `key` is shown. `in_auth`: the key lies inside an auth
// or oauth block, where "refresh" and "access" name tokens.
KeyKind classify_key(std::string_view key, bool in_auth);

// A query or fragment parameter whose value is a credential whatever it
// looks like: a credential key, or a signature ("sig", "X-Amz-Signature").
bool is_secret_parameter(std::string_view name);

}  // namespace mossling
