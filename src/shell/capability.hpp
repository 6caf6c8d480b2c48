#pragma once
// Which shell operations the page may call (the application's own commands
// go to the dispatcher and are never checked here). Everything not granted
// is refused with "<op> not allowed".
#include <string>
#include <string_view>

namespace mossling {

bool shell_op_granted(std::string_view op);

// "{op} not allowed".
std::string shell_op_refused_text(std::string_view op);

// For a granted operation this shell does not offer: "{op} is not available".
std::string shell_op_unavailable_text(std::string_view op);

}  // namespace mossling
