#pragma once
// Whether an edit of a file waits for the advisory lock that other processes
// take on "<file>.lock" (the gateway's command line, another instance).
#include <filesystem>
#include <functional>

namespace mossling::test {

// Holds the lock file of `file` as another process would, runs `edit` on a
// thread of its own and releases the lock after a moment: true when the edit
// had not ended while the lock was held and ended once it was released.
bool edit_waits_for_file_lock(const std::filesystem::path& file, const std::function<void()>& edit);

}  // namespace mossling::test
