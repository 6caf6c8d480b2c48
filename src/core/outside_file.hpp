#pragma once
// The one way to open a file that something outside this program named or
// wrote: a document the user attaches, the gateway's index, transcripts and
// configuration, an agent's profile documents, memory notes. Such a path may
// name a named pipe, a device, a folder or a link to one of them, and opening
// or reading one of those can wait for ever (a pipe nobody writes) or never
// reach an end (/dev/zero). So:
// - the open never waits (O_NONBLOCK) and keeps only a regular file; anything
//   else is refused with the caller's error, a named pipe, a device or a
//   socket before it is even opened (opening one has effects of its own);
// - the descriptor it gives reads like any other (O_NONBLOCK cleared), is
//   closed on exec and never becomes a controlling terminal;
// - a whole-file read stops at a cap the caller gives; streaming readers
//   (transcripts) open here and then read as they go.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

struct OutsideFileRules {
  // False: a symbolic link as the last component is refused ("Too many levels of
  // symbolic links (os error 40)"); links among the folders on the way still count.
  bool follow_final_link = true;
  // The error for anything but a regular file. Empty: a text naming what it is
  // ("Is a directory (os error 21)", "not a regular file (a named pipe)").
  std::string_view not_regular = {};
};

// What a file that is not a regular one is, in words: "Is a directory (os
// error 21)", "not a regular file (a named pipe)", "... (a device)", "... (a
// socket)".
std::string not_regular_file_text(mode_t mode);

// A named pipe, a device or a socket: refused before it is even opened, since
// opening one has effects of its own (a pipe's waiting writer is let go, a
// watchdog device starts counting), whether or not anything is read.
bool is_special_file(mode_t mode);

// Opens `path` for reading. Errors: the system's text ("No such file or directory
// (os error 2)"), or the not-regular error of `rules`.
Result<UniqueFd> open_outside_file(const std::filesystem::path& path, const OutsideFileRules& rules = {});

// Reads an open descriptor to its end, at most `max_bytes`: "file is larger than
// {} bytes" when there is more. A read error is the system's text.
Result<std::string> read_up_to(int fd, std::uint64_t max_bytes);

// open_outside_file, then the whole file through read_up_to.
Result<std::string> read_outside_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      const OutsideFileRules& rules = {});

// read_outside_file, and the bytes must be UTF-8: "stream did not contain valid UTF-8".
Result<std::string> read_outside_text(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      const OutsideFileRules& rules = {});

// read_outside_text for a writer that must not replace what it could not read:
// nothing when nothing is at `path` (no such file; a link to none when links are
// followed), else the text, or why a file that is there cannot be read.
Result<std::optional<std::string>> read_outside_text_if_present(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes,
                                                                const OutsideFileRules& rules = {});

}  // namespace mossling
