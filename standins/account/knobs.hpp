#pragma once
// Test knobs of the stand-in account service. Every knob is an environment
// variable; it may also come from the JSON object in the file named by
// ACCOUNT_FAKE_KNOBS_FILE, re-read on every lookup, so a test can switch
// scenarios while the service runs.
#include <optional>
#include <string>
#include <string_view>

namespace account_standin {

// The knob's text: the knobs file wins over the environment. Empty counts as unset.
std::optional<std::string> knob(std::string_view name);
long long knob_int(std::string_view name, long long fallback);

}  // namespace account_standin
