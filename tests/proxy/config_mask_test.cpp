// What a paired device sees of the gateway configuration, both ways in one
// table: credentials planted in every form a provider, channel or plugin
// writes them (keys of any case and form, lists and objects under them,
// header lists, URLs, connection strings, tokens in free text) come back
// masked; settings that only look alike, and the gateway's own
// authentication, come back as they were.
#include <gtest/gtest.h>

#include "proxy/credential_keys.hpp"
#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

constexpr const char* kPem = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----";
constexpr const char* kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJqd3Qtc2VjcmV0In0.c2lnLXBhcnQ";

struct Row {
  const char* path;
  json planted;
  json shown;
  // Text that must appear nowhere in the answer; the planted text itself
  // when the row masks it whole.
  const char* secret = nullptr;
};

const Row kRows[] = {
    // The gateway's own authentication stays: a device speaks to it with it.
    {"/gateway/auth/token", "gw-token", "gw-token"},
    {"/gateway/auth/password", "gw-pass", "gw-pass"},
    {"/gateway/auth/mode", "token", "token"},
    {"/gateway/auth/trustedProxySecret", "gw-other", "***"},
    {"/gateway/port", 18789, 18789},
    // Environment blocks, whatever their variables are called.
    {"/env/OPENAI_API_KEY", "sk-env-openai", "***"},
    {"/env/vars/GROQ_SERVICE", "gsk-nested", "***"},
    {"/skills/entries/weather/env/WEATHER_SERVICE_ID", "wx-secret-id", "***"},
    // Keys of every case and form, singular and plural.
    {"/models/providers/openai/apiKey", "sk-camel", "***"},
    {"/models/providers/custom/api_key", "sk-snake", "***"},
    {"/models/providers/custom/headers/x-api-key", "sk-header", "***"},
    {"/models/providers/custom/headers/Authorization", "Bearer sk-auth", "***"},
    {"/models/providers/custom/headers/User-Agent", "mossling", "mossling"},
    {"/models/providers/numeric/apiKey", 1234567890123, "***", "1234567890123"},
    {"/models/providers/numeric/contextTokens", 200000, 200000},
    {"/models/providers/rotating/apiKeys", {"sk-list-one", "sk-list-two"}, {"***", "***"}, "sk-list"},
    {"/models/providers/rotating/maxTokens", 8192, 8192},
    {"/models/providers/openai/maxTokens", 4096, 4096},
    {"/models/providers/openai/OpenAIKey", "oa-key-upper", "***"},
    {"/models/providers/openai/openAIKey", "oa-key-lower", "***"},
    {"/models/providers/xai/XAIKey", "xai-key-secret", "***"},
    {"/channels/telegram/botToken", "123:tg", "***"},
    {"/channels/telegram/enabled", true, true},
    {"/channels/email/smtpHost", "smtp.example", "smtp.example"},
    {"/channels/email/smtpPass", "mail-pass", "***"},
    {"/channels/email/port", 587, 587},
    {"/channels/matrix/privateKey", kPem, "***"},
    {"/channels/slack/signingSecret", "slack-secret", "***"},
    {"/channels/irc/passwords", {"irc-pass"}, {"***"}, "irc-pass"},
    {"/channels/irc/nick", "moss", "moss"},
    {"/channels/discord/clientSecrets", {{"primary", "disc-secret"}}, {{"primary", "***"}}, "disc-secret"},
    {"/channels/webhook/bearer", "hook-bearer", "***"},
    {"/plugins/entries/s3/config/AWS_SECRET_ACCESS_KEY", "aws-secret", "***"},
    {"/plugins/entries/s3/config/bucket", "notes", "notes"},
    {"/plugins/entries/vault/config/secrets",
     {{"db", "vault-db"}, {"nested", {{"api", "vault-nested"}}}},
     {{"db", "***"}, {"nested", {{"api", "***"}}}},
     "vault-"},
    {"/plugins/entries/vault/config/tokens",
     {{"github", "ghp-vault"}, {"maxTokens", 1000}},
     {{"github", "***"}, {"maxTokens", 1000}},
     "ghp-vault"},
    // A credential word followed only by words that name its form.
    {"/plugins/entries/a/config/tokenValue", "tv-secret", "***"},
    {"/plugins/entries/a/config/secretValue", "sv-secret", "***"},
    {"/plugins/entries/a/config/GOOGLE_APPLICATION_CREDENTIALS_JSON", R"({"private_key_id":"cj-secret"})", "***",
     "cj-secret"},
    {"/plugins/entries/a/config/privateKeyPem", "pem-secret", "***"},
    {"/models/providers/local/refreshIntervalMs", 60000, 60000},
    {"/plugins/entries/a/config/passwordMinLength", 12, 12},
    // One-word compounds.
    {"/plugins/entries/a/config/privatekey", "pk-lower-secret", "***"},
    {"/plugins/entries/a/config/secretkey", "sk-lower-secret", "***"},
    {"/plugins/entries/a/config/accesskey", "ak-lower-secret", "***"},
    {"/plugins/entries/a/config/GITHUB_PAT", "pat-secret", "***"},
    {"/plugins/entries/a/config/creds", "creds-secret", "***"},
    {"/plugins/entries/a/config/refreshToken", "rt-secret", "***"},
    // "refresh" and "access" are tokens inside an auth block, settings outside.
    {"/auth/profiles/github:oauth/oauth",
     {{"refresh", "oauth-refresh"}, {"access", "oauth-access"}, {"expires", 1700000000}, {"provider", "github"}},
     {{"refresh", "***"}, {"access", "***"}, {"expires", 1700000000}, {"provider", "github"}},
     "oauth-"},
    {"/auth/profiles/anthropic:default", {{"provider", "anthropic"}, {"mode", "api_key"}},
     {{"provider", "anthropic"}, {"mode", "api_key"}}},
    {"/ui/refresh", "5m", "5m"},
    {"/ui/autoRefresh", true, true},
    // "key" after a word that names no credential, and keys of a keyboard.
    {"/ui/hotKey", "Ctrl+K", "Ctrl+K"},
    {"/ui/sortKey", "name", "name"},
    {"/db/primaryKey", "id", "id"},
    {"/db/foreignKey", "owner_id", "owner_id"},
    {"/db/partitionKey", "region", "region"},
    {"/ui/keys", {"Enter"}, {"Enter"}},
    {"/skills/entries/weather/keybindings", "vim", "vim"},
    // Counts that share a plural with credentials keep their numbers.
    {"/ui/passes", 3, 3},
    {"/hooks/token", nullptr, nullptr},
    // Header lists: the value of a header named like a credential.
    {"/models/providers/custom/headerList",
     {{{"name", "Authorization"}, {"value", "Bearer hl-secret"}},
      {{"name", "Cookie"}, {"value", "sid=cookie-secret"}},
      {{"name", "X-Api-Key"}, {"value", "xk-secret"}},
      {{"name", "X-Request-Id"}, {"value", "req-7"}}},
     {{{"name", "Authorization"}, {"value", "***"}},
      {{"name", "Cookie"}, {"value", "***"}},
      {{"name", "X-Api-Key"}, {"value", "***"}},
      {{"name", "X-Request-Id"}, {"value", "req-7"}}},
     "-secret"},
    // Signatures when their value looks generated; a closing line stays.
    {"/plugins/entries/a/config/signature", "c2lnbmF0dXJlLXNlY3JldA", "***"},
    {"/plugins/entries/a/config/sig", "a1b2c3d4e5f6a7b8c9d0", "***"},
    {"/ui/signature", "Best regards", "Best regards"},
    // URLs: user information, secret path segments, query and fragment values.
    {"/models/providers/rotating/baseUrl", "https://llm-user:url-pass@llm.example/v1", "https://***@llm.example/v1",
     "url-pass"},
    {"/channels/webhook/mirrors", {"https://mirror-user@mirror.example/feed"}, {"https://***@mirror.example/feed"},
     "mirror-user"},
    {"/channels/webhook/url", "https://hooks.example/services/T0123/B0456/abcdEFGH1234ijklMNOP5678",
     "https://hooks.example/services/T0123/B0456/***", "abcdEFGH1234"},
    {"/channels/webhook/uuidUrl", "https://hooks.example/in/123e4567-e89b-12d3-a456-426614174000",
     "https://hooks.example/in/***", "426614174000"},
    {"/channels/webhook/notifyUrl", "https://notify.example/send?channel=ops&token=notify-secret",
     "https://notify.example/send?channel=ops&token=***", "notify-secret"},
    {"/channels/webhook/inboxUrl", "https://inbox.example/in?id=Xk29fjw0Q8vLmn3Pz7Ra&lang=en",
     "https://inbox.example/in?id=***&lang=en", "Xk29fjw0"},
    {"/channels/webhook/signedUrl", "https://files.example/doc.pdf?X-Amz-Signature=sig-secret&v=2",
     "https://files.example/doc.pdf?X-Amz-Signature=***&v=2", "sig-secret"},
    {"/channels/webhook/callbackUrl", "https://x.example/cb#access_token=frag-secret&token_type=bearer",
     "https://x.example/cb#access_token=***&token_type=bearer", "frag-secret"},
    {"/plugins/entries/db/config/link", std::string("https://x.example/api?jwt=") + kJwt,
     "https://x.example/api?jwt=***", "eyJ"},
    {"/plugins/entries/db/config/dsn", "//admin:dsn-pw@db/x", "//***@db/x", "dsn-pw"},
    {"/plugins/entries/db/config/address", "admin:addr-pw@db:5432", "***@db:5432", "addr-pw"},
    {"/plugins/entries/db/config/notes", "connect with https://u:note-pw@host.example then wait",
     "connect with https://***@host.example then wait", "note-pw"},
    {"/models/providers/local/baseUrl",
     "https://api.example/v1/chat/completions?stream=true&model=claude-3-5-sonnet",
     "https://api.example/v1/chat/completions?stream=true&model=claude-3-5-sonnet"},
    {"/models/providers/local/weightsUrl", "https://downloads.example/models/claude-3-5-sonnet-20241022/gpt-4o-mini-2024-07-18",
     "https://downloads.example/models/claude-3-5-sonnet-20241022/gpt-4o-mini-2024-07-18"},
    {"/models/providers/openai/baseUrl", "https://api.example", "https://api.example"},
    {"/ui/contact", "name@host.example", "name@host.example"},
    {"/ui/mailto", "mailto:someone@example.com", "mailto:someone@example.com"},
    {"/skills/entries/repo/source", "git@github.com:org/repo.git", "git@github.com:org/repo.git"},
    // Connection strings, JSON Web Tokens and prefixed keys, whatever the key.
    {"/plugins/entries/db/config/connection", "Server=db;User Id=app;Password=conn-secret;",
     "Server=db;User Id=app;Password=***;", "conn-secret"},
    {"/plugins/entries/db/config/other", "server=db;PWD={brace secret};port=1", "server=db;PWD=***;port=1",
     "brace secret"},
    {"/agents/main/description", std::string("Signs in with ") + kJwt + " for the demo",
     "Signs in with *** for the demo", "eyJ"},
    {"/plugins/entries/misc/config/note", "sk-proj-abcdefghijklmnop1234", "***"},
    {"/plugins/entries/misc/config/example", "Bearer 0123456789abcdefghij", "***"},
    {"/ui/locale", "sk-SK", "sk-SK"},
    {"/tls/material", {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", "public"},
     {"***", "public"}, "PRIVATE KEY"},
};

TEST(ConfigMask, MasksEveryCredentialFormAndLeavesWhatOnlyLooksAlike) {
  json config = json::object();
  for (const Row& row : kRows) config[json::json_pointer(row.path)] = row.planted;
  const json shown = redact_config_secrets(config);
  const std::string text = shown.dump();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(shown.at(json::json_pointer(row.path)), row.shown);
    std::string secret = row.secret ? row.secret : "";
    if (secret.empty() && row.shown == "***" && row.planted.is_string()) secret = row.planted.get<std::string>();
    if (!secret.empty()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

TEST(ConfigMask, KeyWordsSplitAtCaseChangesAcronymsAndMarks) {
  struct Case {
    const char* key;
    std::vector<std::string> words;
  } cases[] = {
      {"smtpPass", {"smtp", "pass"}},
      {"OPENAI_API_KEY", {"openai", "api", "key"}},
      {"OpenAIKey", {"open", "ai", "key"}},
      {"XAIKey", {"xai", "key"}},
      {"x-api-key", {"x", "api", "key"}},
      {"sha256Sig", {"sha256", "sig"}},
  };
  for (const Case& c : cases) EXPECT_EQ(key_words(c.key), c.words) << c.key;
}

}  // namespace
}  // namespace mossling
