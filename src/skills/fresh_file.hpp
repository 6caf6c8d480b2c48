#pragma once
// The one way the skill code writes a file into a folder it fills (a skill
// copy, the unpacked hub snapshot). Whatever stands at the destination is
// never opened: a named pipe would wait for a reader for ever, a device could
// be written to, a link would carry the write elsewhere, and a hard-linked
// file would change its other names too. So an entry there that is not a
// folder is removed first, and the file is then created anew (O_CREAT |
// O_EXCL | O_NOFOLLOW): anything that appears in between makes the create
// fail instead of being written through.
#include <sys/types.h>

#include <filesystem>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

// A new regular file at `to`, open for writing, created with `mode` (less the
// file-creation mask). Errors: the system's text; a folder at `to` is
// "Is a directory (os error 21)".
Result<UniqueFd> create_fresh_file(const std::filesystem::path& to, mode_t mode);

}  // namespace mossling
