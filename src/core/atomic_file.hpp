#pragma once
// Replacing a file whole without ever leaving it half written: the new
// content goes to a temporary file beside the real one, is flushed to disk,
// and is renamed over it. A reader (or a crash) sees the old file or the new
// one, nothing in between.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// What a write does with a symbolic link at the path it was given. Every
// caller chooses.
enum class FinalLink {
  // A file the user may keep elsewhere and link to (tidewell.json or a shell
  // start-up file in a dotfiles repository): the link's final target is
  // replaced and the link stays a link.
  follow,
  // A file only this program writes (its debug dump, credentials it keeps
  // for the gateway): a link there is refused, whatever it leads to.
  refuse,
};

// The error of a write whose file is there but is no regular file: a link
// refused, or a named pipe, device, socket or folder where the file belongs.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Writes `content` to `path` atomically.
// - The file replaced is a regular file or a missing one (created). A named
//   pipe, device, socket or folder there (or at a followed link's target) is
//   never replaced nor written into: kNotARegularFile.
// - `links` says what a symbolic link at `path` means.
// - An existing file keeps its permission bits and, where we may set them,
//   its owner and group.
// - A new file is created with `new_file_mode` less the process's umask.
// Other errors are the system's text ("Permission denied (os error 13)").
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   FinalLink links, mode_t new_file_mode = 0666);

// Whether write_file_atomically(path, …, links) would find what it needs
// there: nothing, or a regular file it may write, at `path` (or at the end of
// its link), in a folder it may make its temporary file in. Its errors are
// the writer's own texts. For a step that must not begin when the write that
// ends it cannot be made.
Result<void> check_file_replaceable(const std::filesystem::path& path, FinalLink links);

// The program's own install (a new version of its binary): the installed
// program may be reached through a link, so a final link is followed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   mode_t new_file_mode);

// write_file_atomically for a file that holds secrets (an API key, a list of
// who may talk to the assistant): the file is 0600 afterwards, whatever mode an
// existing one had, and the content is never readable by anyone else on the way.
Result<void> write_private_file_atomically(const std::filesystem::path& path, std::string_view content,
                                           FinalLink links);

// A folder for files that hold secrets, private to the user (0700): made so
// with its missing parents. An existing one loses what its group and others
// may do, but keeps its owner's bits: a folder the user made read-only stays
// so, and a write into it fails. Something else than a folder at `dir`
// answers EEXIST's text.
Result<void> make_private_folder(const std::filesystem::path& dir);

// An existing regular file that holds secrets loses what its group and
// others may do (links followed; 0644 becomes 0600, a read-only 0444 stays
// read-only as 0400); anything else is left as it is.
Result<void> make_private_file(const std::filesystem::path& path);

// Where write_file_atomically writes for `path` when it follows a final link:
// the final target of a chain of symbolic links (relative targets taken from
// each link's folder), or the path itself.
std::filesystem::path resolve_final_symlink(const std::filesystem::path& path);

}  // namespace mossling
