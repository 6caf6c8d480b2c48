#pragma once
// Keeping secrets out of what we show or log: a line that had to carry a
// secret (a command line, a prefix with a password) is shown with the secret
// replaced. Mask every form in which the secret appears in the line (raw,
// quoted, escaped), the longest first.
#include <string>
#include <string_view>

namespace mossling {

// `text` with every occurrence of `secret` replaced by "***"; an empty secret
// changes nothing.
std::string masked(std::string text, std::string_view secret);

}  // namespace mossling
