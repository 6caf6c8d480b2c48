/*
 * Masks a secret in place, from left to right.
 */
#include "core/redact.hpp"

namespace mossling {

std::string masked(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  // Stepping 3 on passes the inserted "***", so that a secret of "*" still comes to an end.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace mossling
