#pragma once
// Deep links: URLs of the application's own scheme that start or re-activate
// it. The desktop hands them over as program arguments; a second launch
// forwards them to the running instance, which tells the page with the event
// "deep-link://new-url" and the list of URLs.
#include <string>
#include <string_view>
#include <vector>

namespace mossling {

inline constexpr std::string_view kDeepLinkScheme = "mossling";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// An argument of the form "mossling:..." with something after the scheme:
// schemes are case-insensitive ("MOSSLING://x") and the "//" is optional
// ("mossling:auth/callback").
bool is_deep_link(std::string_view arg);

// The deep links among `args`, in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

}  // namespace mossling
