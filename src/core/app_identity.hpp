#pragma once
// Who this application is, fixed at build time: the window's configuration and
// the backend (bug reports, privacy resets) read these, never a copy.
#include <string_view>

namespace mossling {

// The version the page and bug reports show.
inline constexpr std::string_view kAppVersion = "0.1.2026060301";

// The reverse-domain identifier: the unique application id of the window and
// the bundle identifier whose privacy decisions are reset.
inline constexpr std::string_view kAppIdentifier = "com.brindleworks.mossling";

}  // namespace mossling
