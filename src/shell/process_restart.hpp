#pragma once
// Restarting the program in place: after the exit sequence, the process
// becomes the installed program again. The program's path is resolved once at
// start-up: after an update has replaced the file, /proc/self/exe names the
// old, deleted one.
#include <filesystem>

#include "core/result.hpp"

namespace mossling {

// The running program's file, resolved now; empty when it cannot be read.
std::filesystem::path resolve_install_path();

// Replaces this process with `program` (no arguments beyond its name), with
// no signal blocked and no descriptor but 0-2. Returns only on failure.
Result<void> exec_program(const std::filesystem::path& program);

}  // namespace mossling
