#pragma once
// Where the updater looks for new versions and which key their signatures
// must verify with. Both are built in; MOSSLING_UPDATE_ENDPOINT and
// MOSSLING_UPDATE_PUBKEY replace them when the program starts (tests point
// the updater at a loopback service with a key pair of their own that way).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/minisign.hpp"

namespace mossling {

// The built-in endpoint template and public key (build settings). The
// default endpoint lies under the reserved ".invalid" domain: such a build
// has no update service.
extern const char kBuiltInUpdateEndpoint[];
extern const char kBuiltInUpdatePublicKey[];

struct UpdateSettings {
  // The endpoint template with {{target}}, {{arch}} and {{current_version}}.
  std::string endpoint;
  MinisignPublicKey key;
  // False when the endpoint lies under ".invalid": no check is ever made.
  bool configured = true;
};

// The settings from the two texts (each absent: the built-in value).
// Refused: a malformed key; an endpoint that is not https (plain http only on
// the loopback interface); a key other than the built-in one with an
// endpoint off the loopback interface.
Result<UpdateSettings> resolve_update_settings(const std::optional<std::string>& endpoint,
                                               const std::optional<std::string>& public_key);

// The same from the environment variables.
Result<UpdateSettings> read_update_settings();

// Whether the updater may fetch `url`: https, or plain http to a loopback
// address. The error names the URL.
Result<void> check_update_url(std::string_view url);

// The host of an http(s) URL is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(std::string_view url);

// The endpoint with its placeholders filled in.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version);

}  // namespace mossling
