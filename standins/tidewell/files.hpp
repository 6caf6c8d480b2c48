#pragma once
// File access of the stand-in: whole reads, atomic JSON writes, appends and a
// cross-process lock for read-modify-write of shared files.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tidewell_standin {

namespace fs = std::filesystem;
using mossling::Result;

Result<std::string> read_text(const fs::path& path);

// Temp file in the same folder + fsync + rename; an existing file keeps its
// mode, a new one gets `new_mode`. With TIDEWELL_FAKE_TORN_WRITES=1 the file is
// instead truncated and written in two halves with a pause between them
// (TIDEWELL_FAKE_TORN_PAUSE_MS, default 200), so readers can catch it torn.
Result<void> write_file_atomic(const fs::path& path, std::string_view data, unsigned new_mode = 0644);

// One write(2) on an O_APPEND descriptor (torn-write knob, when `may_tear`: two halves).
Result<void> append_text(const fs::path& path, std::string_view data, unsigned new_mode = 0644,
                         bool may_tear = true);

// JSON5 file into a tree; errors name the file.
Result<nlohmann::json> read_json5_file(const fs::path& path);
// Sorted keys, two-space indent, final line feed; atomic.
Result<void> write_json_file(const fs::path& path, const nlohmann::json& doc, unsigned new_mode = 0644);

// An exclusive flock(2) on "<path>.lock", held for the object's life.
class FileLock {
 public:
  explicit FileLock(const fs::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tidewell_standin
