#pragma once
// A home in which the installed program opens on the dashboard: a complete
// gateway configuration for a stand-in gateway on `port`, the agent's
// identity, and the program installed in ~/.local (so it is not offered
// "Move to Applications") with the test runtimes beside it.
#include <filesystem>

namespace mossling::window_bench {

// Answers the path of the installed program.
std::filesystem::path prepare_dashboard_home(const std::filesystem::path& home, int port);

}  // namespace mossling::window_bench
