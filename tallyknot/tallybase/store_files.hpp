#pragma once
// File handling of the folder store: private modes, atomic replacement, the writers'
// lock and opaque names. Internal to the library.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallybase::detail {

// A fresh random identifier in uppercase ("4A83E1C2-0D5B-...").
std::string newUppercaseUUID();

// True for the identifiers this store makes (36 characters, uppercase hex and dashes
// in UUID layout). Only such texts ever become file names.
bool isUppercaseUUID(std::string_view text);

// What a store file that is a named pipe, a device or a socket is reported as.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The whole file, or no value when it does not exist, cannot be read or is not a
// regular file (a named pipe is never waited on).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// Creates the folder and any missing parents with mode 0700. Throws PlatformError
// starting with `what` ("Could not save list").
void ensureDirectory(const std::filesystem::path& path, std::string_view what);

// Replaces the file atomically: temporary file in the same folder (0600), fsync,
// rename, fsync of the folder. Throws PlatformError starting with `what`, also when
// something other than a regular file is at the temporary name.
// Throws "{what}: {path}: Permission denied" for a file the user made
// read-only; nothing at `path` is fine.
void requireWritable(const std::filesystem::path& path, std::string_view what);

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string_view what);

// Makes a rename or unlink in the folder durable. Throws PlatformError.
void syncDirectory(const std::filesystem::path& path, std::string_view what);

// Removes one file and, when `sync` is true, syncs its folder (otherwise the caller
// syncs it later). Throws PlatformError.
void removeFile(const std::filesystem::path& path, std::string_view what, bool sync = true);

// Names of the entries of a folder that do not begin with "." (hidden files, our
// temporary files and staging folders), sorted; directories or regular files only.
// A missing folder has none.
enum class EntryKind { directory, regularFile };
std::vector<std::string> entryNames(const std::filesystem::path& folder, EntryKind kind);

// How long a change waits for another run's lock. Changes hold it for a moment;
// one held far longer belongs to a run that was stopped (Ctrl+Z) or hangs.
inline constexpr std::chrono::milliseconds kStoreLockWait{10000};

// An exclusive advisory lock on `<root>/.lock`, held for the lifetime of the object:
// every change to the store happens under it, so concurrent tallyknot runs do not
// interleave their read-modify-write steps. Not had within `wait`, it throws
// "{what}: {path}: another tallyknot run has held it for N s".
class StoreLock {
 public:
  StoreLock(const std::filesystem::path& root, std::string_view what,
            std::chrono::milliseconds wait = kStoreLockWait);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tallybase::detail
