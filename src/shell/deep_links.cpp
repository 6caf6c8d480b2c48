#include "shell/deep_links.hpp"

namespace mossling {

bool is_deep_link(std::string_view arg) {
  return arg.size() > kDeepLinkScheme.size() + 3 && arg.starts_with(kDeepLinkScheme) &&
         arg.substr(kDeepLinkScheme.size()).starts_with("://");
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (is_deep_link(arg)) links.push_back(arg);
  }
  return links;
}

}  // namespace mossling
