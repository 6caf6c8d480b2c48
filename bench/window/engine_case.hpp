#pragma once
// The window benchmark's engine case: the interface's own message parser and
// Markdown renderer (and the other readers of outside text) timed inside a
// page in the window's script engine, as the program runs it.
#include <filesystem>

namespace mossling::window_bench {

// Builds the bench page from the interface's sources (node and ui/node_modules
// are needed), runs it, prints its figures with their goals; 0 on success.
int engine_case(const std::filesystem::path& scratch);

}  // namespace mossling::window_bench
