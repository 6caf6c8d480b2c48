#pragma once
// Writing the user's shell start-up file in place, so that a kill never
// leaves it cut. A start-up file may have other names (a hard link from a
// dotfiles folder) that must keep seeing one file, so it is never replaced by
// a new one: it is rewritten where it is, from its first byte, and cut to its
// new length only at the end. Before that, a private copy of what it held and
// of the text being written goes under ~/.mossling; when the write is stopped
// half-way (the program killed), the next edit finishes it, but only while
// the file is still exactly the cut one, never over the user's later edits.
//
// The lock that serialises the edits of all our processes lives there too,
// never beside the start-up file in the user's home. Without HOME the
// start-up file lies in /tmp, where it is used only when it is ours and no
// link, and our folder there only when it is a private folder of ours.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_lock.hpp"
#include "core/result.hpp"

namespace mossling {

struct StartupFilePlace {
  // Where the copy and the lock go: ~/.mossling, or without HOME
  // /tmp/.mossling when it is a private folder of ours.
  std::filesystem::path state_dir;
  std::string state_refused;  // why state_dir may not be used; "" when it may
  // The start-up file lies where everyone may write (/tmp): it is used only
  // when it is ours and no link.
  bool shared = false;
};

// The place for this process's environment (HOME, or its absence).
StartupFilePlace startup_file_place();

// The copy kept while the file is written: where it is, what it held before
// and what is being written.
inline constexpr std::string_view kStartupCopyName = "shell-startup-copy";
// The lock file, in the same folder.
inline constexpr std::string_view kStartupLockName = "shell-startup.lock";

// The copy's content: a header line, the lengths of the three texts on a line
// each, then the start-up file's path, the text it held (`before`) and the
// text being written (`target`). While the file is the target's head followed
// by the rest of `before` (and neither whole), its write was cut.
inline constexpr std::string_view kStartupCopyHeader = "mossling start-up file copy\n";
std::string startup_copy_record(std::string_view path, std::string_view before, std::string_view target);
// The same for a write that puts the old text back over a cut one after a
// failure: there `before` is itself a cut, so the file still being it is
// unfinished as well.
inline constexpr std::string_view kStartupPutBackHeader = "mossling start-up file copy, put back\n";
std::string startup_put_back_record(std::string_view path, std::string_view before, std::string_view target);

// Holds this process's lock of start-up file edits and the lock file that
// other instances take, within the usual deadline. Error: kLockedByAnotherEdit.
class StartupFileLock {
 public:
  static Result<StartupFileLock> take(const StartupFilePlace& place);

 private:
  StartupFileLock(std::unique_lock<std::timed_mutex> ours, std::optional<FileLock> theirs)
      : ours_(std::move(ours)), theirs_(std::move(theirs)) {}
  std::unique_lock<std::timed_mutex> ours_;
  std::optional<FileLock> theirs_;
};

// Far above any start-up file a person keeps: the most that is read of one.
inline constexpr std::uint64_t kMaxStartupFileBytes = 16 * 1024 * 1024;

// What the start-up file holds, read as any file from outside (never waiting
// on a named pipe, at most kMaxStartupFileBytes: "file is larger than 16777216
// bytes"); in a shared place a link is not followed.
Result<std::string> read_startup_file(const StartupFilePlace& place, const std::string& path);

enum class StartupWrite { replace, append };

// Why `path` is not ours to use in a shared place ("not a file of ours (a
// symbolic link)"), or nothing. A missing file is ours to create.
std::optional<std::string> foreign_startup_file(const StartupFilePlace& place, const std::string& path);

// Writes `text` as the whole file (replace) or at its end (append, creating a
// missing file), in place, with the copy of `before` (what the file holds)
// kept until the write is done; a write that fails puts `before` back.
// Refused: a file that is not a regular one (kNotARegularFile), one without
// its owner's write bit ("Permission denied (os error 13)", whoever runs us),
// a replace without a folder for the copy.
// Errors are the system's text otherwise.
Result<void> write_startup_file(const StartupFilePlace& place, const std::string& path, std::string_view before,
                                std::string_view text, StartupWrite how);

// After a write that was killed half-way: finishes it when the file it names
// is still the cut one, then lets the copy go. Call under the lock. An error
// when the write cannot be finished: the copy stays, and nothing else may
// edit the file until it is finished.
Result<void> recover_startup_file(const StartupFilePlace& place);

}  // namespace mossling
