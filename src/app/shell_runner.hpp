#pragma once
// Command lines run through the user's login shell:
//
//   /bin/zsh -lc "<path_bootstrap_prefix()><line>"
//
// so that the user's login set-up applies and, after it, the bundled
// runtimes come first on PATH. The runners never fail: every failure is a
// CommandResult with exit code 1 (see each runner for its texts).
//
// The "asynchronous" runners block only the thread of the task that calls
// them; command tasks run on the elastic task pool, so nothing starves.
// Text from the user goes into a line as single_quote(text)
// (app/command_result.hpp).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_result.hpp"
#include "core/child_process.hpp"
#include "core/result.hpp"

namespace mossling {

inline constexpr const char* kLoginShell = "/bin/zsh";

// Backslash before each \ " $ and backtick, for a text inside "..." of a
// POSIX shell line. Ordinary paths and URLs come out unchanged.
std::string escape_double_quoted(std::string_view text);

// The prefix for a given runtimes folder: nine statements joined by " && ",
// then "; ". The three texts land inside double quotes (escaped).
std::string path_bootstrap_prefix_for(std::string_view runtimes, std::string_view auth_base_url,
                                      std::string_view keyring_password);

// "" when the runtimes slot is unset; else path_bootstrap_prefix_for the
// slot, auth_server_base_url() (read anew) and the keyring setting.
std::string path_bootstrap_prefix();

// The argument list of the login shell for one line: {"/bin/zsh", "-lc",
// prefix + line}.
std::vector<std::string> login_shell_argv(std::string_view line);

// The most kept of each of a line's standard output and standard error; a
// stream cut there ends the output with kOutputCutNote on a line of its own.
inline constexpr std::size_t kMaxShellOutput = 8 * 1024 * 1024;
inline constexpr std::string_view kOutputCutNote = "\u2026 (output cut at 8 MiB)";

// Cuts each of the captured streams to `max_output` bytes (the pipes read
// one byte past it tell a longer stream from one of exactly that size);
// whether one was longer.
bool cut_output(ChildOutput& out, std::size_t max_output);

// Puts `note` on a line of its own at the end of `output`.
void add_output_note(std::string& output, std::string_view note);

// The note of a line stopped at its time `limit`: "Stopped after N minutes
// without an end.".
void add_stopped_note(std::string& output, std::chrono::milliseconds limit);

// Runs the line and blocks until the shell has exited. Standard input is
// empty; output is stdout then stderr (drained side by side, each decoded
// with U+FFFD for invalid bytes, each within kMaxShellOutput). Failure:
// "Failed to run command: {}".
CommandResult run_shell_sync(std::string command);

// What run_shell_sync may do besides: give the shell more environment, let it
// lead a process group of its own (so that all it starts can be found and
// ended together), tell `started` the shell's process id once it runs,
// before the wait, and bound it: with a `limit` (and a group of its own) the
// whole group gets SIGKILL once it has passed, and the answer (exit code 1)
// ends with the note "Stopped after N minutes without an end.".
struct ShellSyncExtras {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool own_process_group = false;
  std::function<void(pid_t)> started;
  std::optional<std::chrono::milliseconds> limit = std::nullopt;
};
CommandResult run_shell_sync(std::string command, const ShellSyncExtras& extras);

// Runs the line with a limit of `secs` seconds (a limit too large for the
// clock means none). The shell leads a new process group; standard input is
// empty, and each output is kept within kMaxShellOutput. On time-out the
// whole group gets SIGKILL and the answer is "Timed out"/1 (output read until
// then is dropped). Failures: "Failed to spawn: {}", "Wait error: {}".
CommandResult run_shell_with_timeout(std::string command, std::uint64_t secs);

// run_shell_sync within bounds, for a program from outside that may never
// end or never stop writing: the shell leads a process group of its own,
// which gets SIGKILL once `limit` has passed (`timed_out`), and each of
// standard output and standard error keeps at most `max_output` bytes
// (`cut`: the rest was not read).
struct BoundedShellRun {
  CommandResult result;
  bool timed_out = false;
  bool cut = false;
};
// `at_quit`: what the quit does with the line while it runs
// (core/child_registry.hpp).
BoundedShellRun run_shell_bounded(std::string command, std::chrono::milliseconds limit, std::size_t max_output,
                                  AtQuit at_quit = AtQuit::end);

// A line whose whole output a reader parses as one document (JSON, JSON
// lines): kMaxShellOutput's cut would leave it half a document, read as
// nothing. So it is read within a bound of the caller's own, one that fits
// its data, and an output past it is no answer but the error "The {what} is
// too large to show ({N} MB)": `what` names it ("mailbox answer"), N is what
// the program wrote, counted to its end without being kept (to sixteen times
// the bound, or the time limit, for one that never stops). Otherwise the
// answer is run_shell_with_timeout's, "Timed out" too.
inline constexpr std::size_t kMaxDocumentOutput = 64 * 1024 * 1024;
struct DocumentOutput {
  std::string_view what;
  std::size_t max_bytes = kMaxDocumentOutput;
};
Result<CommandResult> run_shell_for_document(std::string command, std::chrono::milliseconds limit,
                                             const DocumentOutput& document);

// The line on the blocking pool, awaited: run_shell_bounded within
// Timing::background_line_limit and kMaxShellOutput, either bound told by a
// note on the output's last line ("Stopped after N minutes without an end.",
// exit code 1). Failure: "Failed to join background shell task: {}".
CommandResult run_shell_in_background(std::string command, AtQuit at_quit = AtQuit::end);

}  // namespace mossling
