// What a paired device sees of the gateway configuration: credentials planted
// in every form a provider, channel or plugin writes them (singular and
// plural keys, lists and objects under them, URLs that carry one) come back
// masked; settings that only look alike, and the gateway's own
// authentication, stay.
#include <gtest/gtest.h>

#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

const json kConfig = json::parse(R"({
  "gateway": {"port": 18789, "auth": {"mode": "token", "token": "gw-token", "password": "gw-pass",
                                     "trustedProxySecret": "gw-other"}},
  "env": {"OPENAI_API_KEY": "sk-env-openai", "vars": {"GROQ_SERVICE": "gsk-nested"}},
  "models": {"providers": {
    "openai": {"apiKey": "sk-camel", "baseUrl": "https://api.example", "maxTokens": 4096},
    "custom": {"api_key": "sk-snake", "headers": {"x-api-key": "sk-header", "Authorization": "Bearer sk-auth",
                                                   "User-Agent": "mossling"}},
    "numeric": {"apiKey": 1234567890123, "contextTokens": 200000},
    "rotating": {"apiKeys": ["sk-list-one", "sk-list-two"], "maxTokens": 8192,
                 "baseUrl": "https://llm-user:url-pass@llm.example/v1"},
    "local": {"baseUrl": "https://api.example/v1/chat/completions?stream=true&model=claude-3-5-sonnet",
              "refreshIntervalMs": 60000}
  }},
  "channels": {
    "telegram": {"botToken": "123:tg", "enabled": true},
    "email": {"smtpHost": "smtp.example", "smtpPass": "mail-pass", "port": 587},
    "matrix": {"privateKey": "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----"},
    "slack": {"signingSecret": "slack-secret"},
    "irc": {"passwords": ["irc-pass"], "nick": "moss"},
    "discord": {"clientSecrets": {"primary": "disc-secret"}},
    "webhook": {"bearer": "hook-bearer",
                "url": "https://hooks.example/services/T0123/B0456/abcdEFGH1234ijklMNOP5678",
                "notifyUrl": "https://notify.example/send?channel=ops&token=notify-secret",
                "inboxUrl": "https://inbox.example/in?id=Xk29fjw0Q8vLmn3Pz7Ra&lang=en",
                "signedUrl": "https://files.example/doc.pdf?X-Amz-Signature=sig-secret&v=2",
                "mirrors": ["https://mirror-user@mirror.example/feed"]}
  },
  "skills": {"entries": {"weather": {"env": {"WEATHER_SERVICE_ID": "wx-secret-id"}, "enabled": true,
                                     "keybindings": "vim"}}},
  "plugins": {"entries": {"s3": {"config": {"AWS_SECRET_ACCESS_KEY": "aws-secret", "bucket": "notes"}},
                          "vault": {"config": {"secrets": {"db": "vault-db", "nested": {"api": "vault-nested"}},
                                               "tokens": {"github": "ghp-vault", "maxTokens": 1000}}}}},
  "auth": {"profiles": {"anthropic:default": {"provider": "anthropic", "mode": "api_key"},
                        "github:oauth": {"oauth": {"refresh": "oauth-refresh", "expires": 1700000000,
                                                   "provider": "github"}}}},
  "hooks": {"token": null}
})");

TEST(ConfigMask, MasksEveryPlantedCredentialInAnyForm) {
  const json shown = redact_config_secrets(kConfig);
  struct Case {
    const char* path;
    json shown;
  } cases[] = {
      // The planted credentials.
      {"/env/OPENAI_API_KEY", "***"},
      {"/env/vars/GROQ_SERVICE", "***"},
      {"/models/providers/openai/apiKey", "***"},
      {"/models/providers/custom/api_key", "***"},
      {"/models/providers/custom/headers/x-api-key", "***"},
      {"/models/providers/custom/headers/Authorization", "***"},
      {"/models/providers/numeric/apiKey", "***"},
      {"/channels/telegram/botToken", "***"},
      {"/channels/email/smtpPass", "***"},
      {"/channels/matrix/privateKey", "***"},
      {"/skills/entries/weather/env/WEATHER_SERVICE_ID", "***"},
      {"/plugins/entries/s3/config/AWS_SECRET_ACCESS_KEY", "***"},
      {"/channels/slack/signingSecret", "***"},
      {"/gateway/auth/trustedProxySecret", "***"},
      {"/models/providers/rotating/apiKeys", json::array({"***", "***"})},
      {"/channels/irc/passwords", json::array({"***"})},
      {"/channels/discord/clientSecrets/primary", "***"},
      {"/plugins/entries/vault/config/secrets/db", "***"},
      {"/plugins/entries/vault/config/secrets/nested/api", "***"},
      {"/plugins/entries/vault/config/tokens/github", "***"},
      {"/channels/webhook/bearer", "***"},
      {"/auth/profiles/github:oauth/oauth/refresh", "***"},
      {"/models/providers/rotating/baseUrl", "https://***@llm.example/v1"},
      {"/channels/webhook/mirrors/0", "https://***@mirror.example/feed"},
      {"/channels/webhook/url", "https://hooks.example/services/T0123/B0456/***"},
      {"/channels/webhook/notifyUrl", "https://notify.example/send?channel=ops&token=***"},
      {"/channels/webhook/inboxUrl", "https://inbox.example/in?id=***&lang=en"},
      {"/channels/webhook/signedUrl", "https://files.example/doc.pdf?X-Amz-Signature=***&v=2"},
      // Left as they are: the gateway's own authentication, settings whose
      // names only look alike, and what holds no credential.
      {"/gateway/auth/token", "gw-token"},
      {"/gateway/auth/password", "gw-pass"},
      {"/gateway/auth/mode", "token"},
      {"/gateway/port", 18789},
      {"/models/providers/openai/baseUrl", "https://api.example"},
      {"/models/providers/openai/maxTokens", 4096},
      {"/models/providers/numeric/contextTokens", 200000},
      {"/models/providers/custom/headers/User-Agent", "mossling"},
      {"/channels/telegram/enabled", true},
      {"/channels/email/smtpHost", "smtp.example"},
      {"/channels/email/port", 587},
      {"/skills/entries/weather/enabled", true},
      {"/skills/entries/weather/keybindings", "vim"},
      {"/plugins/entries/s3/config/bucket", "notes"},
      {"/auth/profiles/anthropic:default/mode", "api_key"},
      {"/hooks/token", nullptr},
      {"/models/providers/rotating/maxTokens", 8192},
      {"/plugins/entries/vault/config/tokens/maxTokens", 1000},
      {"/models/providers/local/refreshIntervalMs", 60000},
      {"/models/providers/local/baseUrl",
       "https://api.example/v1/chat/completions?stream=true&model=claude-3-5-sonnet"},
      {"/channels/irc/nick", "moss"},
      {"/auth/profiles/github:oauth/oauth/expires", 1700000000},
      {"/auth/profiles/github:oauth/oauth/provider", "github"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shown.at(json::json_pointer(c.path)), c.shown);
  }
  // Nothing planted survives anywhere in the answer.
  const std::string text = shown.dump();
  for (const char* secret : {"sk-", "123:tg", "mail-pass", "PRIVATE KEY", "wx-secret", "aws-secret", "slack-secret",
                             "gsk-", "1234567890123", "gw-other", "irc-pass", "disc-secret", "vault-", "ghp-",
                             "hook-bearer", "oauth-refresh", "llm-user", "url-pass", "mirror-user",
                             "abcdEFGH1234", "notify-secret", "Xk29fjw0", "sig-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ConfigMask, APrivateKeyIsMaskedWhateverItsKey) {
  const json shown = redact_config_secrets(json::parse(R"({"tls": {"material": [
    "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", "public"]}})"));
  EXPECT_EQ(shown["tls"]["material"], json::array({"***", "public"}));
}

}  // namespace
}  // namespace mossling
