/*
 * Picks the deep links out of a list of arguments, copying each accepted one unchanged and keeping
 * duplicates.
 */
#include "shell/deep_links.hpp"

#include "core/ascii.hpp"

namespace mossling {

bool is_deep_link(std::string_view arg) {
  const std::size_t colon = kDeepLinkScheme.size();
  if (arg.size() <= colon || arg[colon] != ':' || ascii_lower(arg.substr(0, colon)) != kDeepLinkScheme) return false;
  std::string_view rest = arg.substr(colon + 1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return !rest.empty();
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (is_deep_link(arg)) links.push_back(arg);
  }
  return links;
}

}  // namespace mossling
