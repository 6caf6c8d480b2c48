#pragma once
// Our files in a folder every local user may write (/tmp, when HOME is not
// set): another user can make any name there first, as a folder or file of
// theirs, a folder open to everyone, or a link to a file of ours. A name there
// is used only when what it names is ours and no link; a folder must also be
// closed to everyone else, so that nobody can put things inside it.
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// `base` joined with each of `names` in turn, each a private folder of ours.
// With `create`, a missing one is made (0700), and one of ours that others may
// read but not write (an earlier version made them so) is made 0700. The path
// of the last; the error names the first that is refused: "{path} is not a
// private folder of ours ({why})", why being "a symbolic link", "not a
// folder", "owned by another user", "open to other users" or the system's
// error.
Result<std::filesystem::path> private_folder_in_shared_place(const std::filesystem::path& base,
                                                             std::initializer_list<std::string_view> names,
                                                             bool create);

// Why a file in such a place (its lstat) is not ours to use: "a symbolic
// link", "a hard link" or "owned by another user"; "" when it may be used.
std::string foreign_file_reason(const struct stat& st);

}  // namespace mossling
