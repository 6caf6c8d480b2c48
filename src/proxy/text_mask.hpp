#pragma once
// Credentials inside a text, whatever key holds it: a private key, a text
// that begins with a known credential prefix, the user information of a URL
// or a connection string (with a scheme, without one, or in the middle of a
// sentence), URL path segments, query and fragment values that read like
// secrets, password=/pwd= pairs of connection strings, and JSON Web Tokens.
#include <string>
#include <string_view>

namespace mossling {

inline constexpr std::string_view kMask = "***";

// `text` with every credential found in it replaced by "***"; the whole text
// when it is one (a private key, a prefixed key or token).
std::string mask_credentials_in_text(std::string_view text);

// Whether a signature's value reads as generated: no blank, 16 characters
// or more ("Best regards" is a signature too).
bool looks_like_generated_signature(std::string_view text);

}  // namespace mossling
