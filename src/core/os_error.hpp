#pragma once
// The text of a system error as users of this program see it everywhere:
// "No such file or directory (os error 2)".
#include <string>

namespace mossling {

// strerror text followed by " (os error N)".
std::string os_error_text(int err);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace mossling
