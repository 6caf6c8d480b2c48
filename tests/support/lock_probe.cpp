#include "support/lock_probe.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/file_lock.hpp"

namespace mossling::test {

bool edit_waits_for_file_lock(const std::filesystem::path& file, const std::function<void()>& edit) {
  // flock conflicts between open file descriptions, so a lock of this thread
  // holds off the editing thread exactly as one of another process would.
  std::optional<FileLock> other(std::in_place, file);
  if (!other->held()) return false;
  std::atomic<bool> ended{false};
  std::thread editing([&] {
    edit();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const bool waited = !ended;
  other.reset();
  editing.join();
  return waited;
}

}  // namespace mossling::test
