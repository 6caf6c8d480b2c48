#include "app/shell_runner.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

using Clock = std::chrono::steady_clock;

// Standard output first, each stream decoded on its own so that a sequence
// cut at the end of one cannot merge with the start of the other.
std::string combined_output(const ChildOutput& out) {
  return utf8_lossy(out.out) + utf8_lossy(out.err);
}

// now + secs, or nothing when the clock cannot represent that point.
std::optional<Clock::time_point> deadline_after(std::uint64_t secs) {
  Clock::time_point now = Clock::now();
  auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (room.count() < 0 || secs >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs));
}

// Ends a line whose time is up or whose reading failed, and reaps its shell.
// The group id stays ours while the unreaped shell leads it, so the signal
// cannot reach a stranger.
void end_unreaped_line(ChildProcess& child) {
  if (!child.cached_status() && !child.kill_group(SIGKILL)) (void)child.kill(SIGKILL);
  (void)child.wait();
}

SpawnOptions shell_options(std::string_view line) {
  SpawnOptions o;
  o.argv = login_shell_argv(line);
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  return o;
}

}  // namespace

bool cut_output(ChildOutput& out, std::size_t max_output) {
  bool cut = false;
  for (std::string* stream : {&out.out, &out.err}) {
    if (stream->size() <= max_output) continue;
    stream->resize(max_output);
    cut = true;
  }
  return cut;
}

void add_output_note(std::string& output, std::string_view note) {
  if (!output.empty() && !output.ends_with('\n')) output += '\n';
  output += note;
}

void add_stopped_note(std::string& output, std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  add_output_note(output, fmt::format("Stopped after {} minutes without an end.", minutes));
}

namespace {

// The answer of a line that ended: its outputs within kMaxShellOutput, a cut told.
CommandResult ended_line(std::string command, ChildOutput& out, int code) {
  const bool cut = cut_output(out, kMaxShellOutput);
  CommandResult result{std::move(command), combined_output(out), code};
  if (cut) add_output_note(result.output, kOutputCutNote);
  return result;
}

}  // namespace

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string path_bootstrap_prefix_for(std::string_view runtimes, std::string_view auth_base_url,
                                      std::string_view keyring_password) {
  const std::string r = escape_double_quoted(runtimes);
  const std::string statements[] = {
      fmt::format("export PATH=\"{0}/git/bin:{0}/node/bin:{0}/bun/bin:{0}/gog/bin:{0}/python/bin:"
                  "{0}/uv/bin:$HOME/.tidewell/npm-global/bin:$PATH\"",
                  r),
      "export BUN_INSTALL=\"\"",
      "export NPM_CONFIG_PREFIX=\"$HOME/.tidewell/npm-global\"",
      "export TIDEWELL_PATH_BOOTSTRAPPED=1",
      fmt::format("export GOG_CREDENTIALS_URL=\"{}/api/auth/google-credentials\"",
                  escape_double_quoted(auth_base_url)),
      fmt::format("export GOG_KEYRING_PASSWORD=\"{}\"", escape_double_quoted(keyring_password)),
      "export GOG_KEYRING_BACKEND=\"file\"",
      fmt::format("[ -d \"{}/git/libexec/git-core\" ]", r),
      fmt::format("export GIT_EXEC_PATH=\"{}/git/libexec/git-core\"", r),
  };
  return fmt::format("{}; ", fmt::join(statements, " && "));
}

std::string path_bootstrap_prefix() {
  std::optional<std::string> runtimes = runtimes_dir();
  if (!runtimes) return "";
  return path_bootstrap_prefix_for(*runtimes, auth_server_base_url(), gog_keyring_password());
}

std::vector<std::string> login_shell_argv(std::string_view line) {
  return {kLoginShell, "-lc", path_bootstrap_prefix() + std::string(line)};
}

CommandResult run_shell_sync(std::string command) { return run_shell_sync(std::move(command), {}); }

CommandResult run_shell_sync(std::string command, const ShellSyncExtras& extras) {
  SpawnOptions o = shell_options(command);
  o.stdin_mode = Stdio::null;
  // Like any plain child, unless asked: it stays in our process group.
  o.own_process_group = extras.own_process_group;
  o.env = extras.env;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return {std::move(command), fmt::format("Failed to run command: {}", child.error()), 1};
  if (extras.started) extras.started(child->pid());
  // Both pipes are read side by side (a child that fills one while we wait
  // on the other would stall), and once the shell has exited a daemon that
  // kept the pipes gets only a short grace before we stop reading. A stream
  // past the limit is closed: its writer meets a broken pipe.
  CommunicateOptions options;
  options.max_output = kMaxShellOutput + 1;
  const bool bounded = extras.limit && extras.own_process_group;
  if (bounded) options.deadline = Clock::now() + *extras.limit;
  Result<ChildOutput> out = child->communicate(std::move(options));
  if (!out) {
    if (bounded) end_unreaped_line(*child);
    return {std::move(command), fmt::format("Failed to run command: {}", out.error()), 1};
  }
  if (bounded && !out->status) {
    end_unreaped_line(*child);
    CommandResult stopped = ended_line(std::move(command), *out, 1);
    add_stopped_note(stopped.output, *extras.limit);
    return stopped;
  }
  // Without a deadline communicate only returns once the shell was reaped.
  return ended_line(std::move(command), *out, out->status ? out->status->exit_code_or_one() : 1);
}

CommandResult run_shell_with_timeout(std::string command, std::uint64_t secs) {
  SpawnOptions o = shell_options(command);
  // Never the terminal we were started from: a command reading it would wait for its
  // time limit and take the user's keystrokes.
  o.stdin_mode = Stdio::null;
  o.own_process_group = true;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return {std::move(command), fmt::format("Failed to spawn: {}", child.error()), 1};

  CommunicateOptions options;
  options.deadline = deadline_after(secs);
  options.max_output = kMaxShellOutput + 1;
  Result<ChildOutput> out = child->communicate(std::move(options));
  if (!out) return {std::move(command), fmt::format("Wait error: {}", out.error()), 1};
  if (out->status) return ended_line(std::move(command), *out, out->status->exit_code_or_one());

  end_unreaped_line(*child);
  return {std::move(command), "Timed out", 1};
}

BoundedShellRun run_shell_bounded(std::string command, std::chrono::milliseconds limit, std::size_t max_output,
                                  AtQuit at_quit) {
  SpawnOptions o = shell_options(command);
  o.stdin_mode = Stdio::null;
  o.own_process_group = true;
  o.at_quit = at_quit;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return {{std::move(command), fmt::format("Failed to run command: {}", child.error()), 1}};
  CommunicateOptions options;
  options.deadline = Clock::now() + limit;
  // One byte more than is kept tells a stream of exactly the limit from a longer one.
  options.max_output = max_output + 1;
  Result<ChildOutput> out = child->communicate(std::move(options));
  if (!out) {
    end_unreaped_line(*child);
    return {{std::move(command), fmt::format("Failed to run command: {}", out.error()), 1}};
  }
  BoundedShellRun run;
  run.cut = cut_output(*out, max_output);
  if (out->status) {
    run.result = {std::move(command), combined_output(*out), out->status->exit_code_or_one()};
    return run;
  }
  end_unreaped_line(*child);
  run.timed_out = true;
  run.result = {std::move(command), combined_output(*out), 1};
  return run;
}

Result<CommandResult> run_shell_for_document(std::string command, std::chrono::milliseconds limit,
                                             const DocumentOutput& document) {
  SpawnOptions o = shell_options(command);
  o.stdin_mode = Stdio::null;
  o.own_process_group = true;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return CommandResult{std::move(command), fmt::format("Failed to spawn: {}", child.error()), 1};
  CommunicateOptions options;
  options.deadline = Clock::now() + limit;
  options.max_output = document.max_bytes;
  options.count_past_max = true;
  // Enough to tell a program that wrote a little too much from one that
  // writes without end, which meets a closed pipe there.
  options.max_counted = std::uint64_t{document.max_bytes} * 16;
  Result<ChildOutput> out = child->communicate(std::move(options));
  if (!out || !out->status) end_unreaped_line(*child);
  if (!out) return CommandResult{std::move(command), fmt::format("Wait error: {}", out.error()), 1};
  // Past the bound whether or not the program ended: what it wrote is at least that.
  const std::uint64_t written = std::max(out->out_read, out->err_read);
  if (written > document.max_bytes)
    return Err(fmt::format("The {} is too large to show ({} MB)", document.what, (written + 500'000) / 1'000'000));
  if (!out->status) return CommandResult{std::move(command), "Timed out", 1};
  return CommandResult{std::move(command), combined_output(*out), out->status->exit_code_or_one()};
}

CommandResult run_shell_in_background(std::string command, AtQuit at_quit) {
  // Set-up, onboarding and search lines of outside programs: generous, but
  // an end the user sees for one that hangs or never stops writing.
  const auto limit = timing().background_line_limit;
  Result<BoundedShellRun> joined =
      spawn_blocking([line = command, limit, at_quit]() { return run_shell_bounded(line, limit, kMaxShellOutput, at_quit); });
  if (!joined)
    return {std::move(command),
            fmt::format("Failed to join background shell task: {}", joined.error()), 1};
  BoundedShellRun run = std::move(joined).value();
  if (run.cut) add_output_note(run.result.output, kOutputCutNote);
  if (run.timed_out) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    // The program's name only: a line may carry a key (the onboarding's).
    const std::string_view program = std::string_view(run.result.command).substr(0, run.result.command.find(' '));
    log_warn("shell", fmt::format("{}: stopped after {} minutes without an end", program, minutes));
    add_stopped_note(run.result.output, limit);
  }
  return std::move(run.result);
}

}  // namespace mossling
