#pragma once
// Descriptors that stay ours. Every descriptor the program opens is
// close-on-exec from its first moment where the call takes a flag
// (O_CLOEXEC, SOCK_CLOEXEC, pipe2, EPOLL_CLOEXEC ...); these are for the rest:
// descriptors a library opened without the flag, and the moment the program
// replaces itself. Children started through ChildProcess get only 0-2 anyway;
// a forgotten flag would still keep a port or a connection alive in a program
// we exec.
#include "core/result.hpp"

namespace mossling {

// Marks one descriptor close-on-exec, right after a library opened it.
Result<void> set_close_on_exec(int fd);

// Marks every descriptor from `first` up close-on-exec: just before an exec
// of our own, so the new program starts with the standard three alone.
// Nothing is closed, so a failed exec leaves the program as it was.
Result<void> mark_descriptors_close_on_exec(int first = 3);

}  // namespace mossling
