#include "setup/provider_sign_in.hpp"

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/os_error.hpp"
#include "core/private_temp_dir.hpp"
#include "core/pty_process.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "setup/providers.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenVariable = "MOSSLING_PASTE_TOKEN";

// A new file only we can read, holding `content`.
Result<void> write_private_file(const fs::path& path, std::string_view content, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return Err(last_os_error_text());
  return write_all(fd.get(), content);
}

void run_ignoring_outcome(std::vector<std::string> argv) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.stdin_mode = o.stdout_mode = o.stderr_mode = Stdio::null;
  if (Result<ChildProcess> child = ChildProcess::spawn(o)) (void)child->wait();
}

// expect with the token in its environment; stdout, then stderr after a line
// feed when there is any.
CommandResult run_expect(const fs::path& script, const std::string& token) {
  CommandResult r{"tidewell models auth paste-token", "", 1};
  SpawnOptions o;
  o.argv = {"/usr/bin/expect", script.string()};
  o.stdin_mode = Stdio::null;
  o.stdout_mode = o.stderr_mode = Stdio::pipe;
  o.env = {{kTokenVariable, token}};
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return r.output = fmt::format("Failed to run expect: {}", child.error()), r;
  // The script waits 30 s per prompt, but its final wait for the gateway's
  // program has no end of its own: the whole exchange gets one, and a
  // program that never stops writing meets a closed pipe.
  const auto limit = timing().paste_token_limit;
  CommunicateOptions options;
  options.deadline = std::chrono::steady_clock::now() + limit;
  options.max_output = kMaxShellOutput + 1;
  Result<ChildOutput> out = child->communicate(std::move(options));
  if (!out || !out->status) {
    // expect leads its own process group, with what it spawned.
    if (!child->cached_status() && !child->kill_group(SIGKILL)) (void)child->kill(SIGKILL);
    (void)child->wait();
  }
  if (!out) return r.output = fmt::format("Failed to run expect: {}", out.error()), r;
  const bool cut = cut_output(*out, kMaxShellOutput);
  r.output = utf8_lossy(out->out);
  if (!out->err.empty()) r.output += "\n" + utf8_lossy(out->err);
  if (cut) add_output_note(r.output, kOutputCutNote);
  if (!out->status) {
    // The script's own waits end in 30 s: what hung is the gateway's program.
    add_output_note(r.output, fmt::format("Tidewell did not answer within {} s and was stopped.",
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return r;
  }
  r.exit_code = out->status->exit_code_or_one();
  return r;
}

CommandResult claude_setup_token_blocking() {
  CommandResult r{"claude setup-token", "", 1};
  // The transcript holds the token: a private folder of its own per call,
  // gone on every path out of here.
  Result<PrivateTempDir> dir = PrivateTempDir::create("mossling-claude-setup-");
  if (!dir) return r.output = fmt::format("Failed to spawn: {}", dir.error()), r;
  const fs::path log = dir->path() / "mossling-claude-setup.log";
  UniqueFd transcript(::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!transcript) return r.output = fmt::format("Failed to spawn: {}", last_os_error_text()), r;
  Result<PtyProcess> child = PtyProcess::spawn(login_shell_argv("claude setup-token"));
  if (!child) return r.output = fmt::format("Failed to spawn: {}", child.error()), r;
  // The flow waits for Enter: it gets one at once and then one every interval.
  // What it shows is kept up to kMaxShellOutput: the flow's own lines and its
  // token are far less, and a program that never stops writing would fill
  // the disk and then the answer.
  std::size_t kept = 0;
  bool cut = false;
  Result<ExitStatus> status = child->run_to_end(
      [&](std::string_view shown) {
        const std::size_t room = kMaxShellOutput - kept;
        if (shown.size() > room && !cut) {
          // Nothing more is kept: a program that never stops writing is
          // stopped here (unreaped, its session id is still its own).
          cut = true;
          (void)::kill(-child->pid(), SIGKILL);
        }
        shown = shown.substr(0, room);
        kept += shown.size();
        (void)write_all(transcript.get(), shown);
      },
      PtyProcess::Typing{"\n", timing().claude_setup_typing_interval},
      // A sign-in never finished in the browser would hold the page's set-up for good.
      std::chrono::steady_clock::now() + timing().claude_setup_limit);
  const bool timed_out = !status && status.error() == PtyProcess::kPtyTimedOut;
  if (!status && !timed_out) return r.output = fmt::format("Failed to wait: {}", status.error()), r;
  transcript.reset();
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CommandResult done{r.command, utf8_lossy(text), timed_out ? 1 : status->exit_code_or_one()};
  if (cut) add_output_note(done.output, kOutputCutNote);
  if (timed_out) add_stopped_note(done.output, timing().claude_setup_limit);
  return done;
}

}  // namespace

bool is_plain_word(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string paste_token_script(std::string_view provider) {
  return fmt::format(
      "#!/usr/bin/expect -f\n"
      "set timeout 30\n"
      "spawn /bin/zsh -lc \"tidewell models auth paste-token --provider {} --expires-in 365d\"\n"
      "expect {{\n"
      "    \"*aste*token*\" {{\n"
      "        send -- \"$env({})\\r\"\n"
      "    }}\n"
      "    timeout {{\n"
      "        exit 1\n"
      "    }}\n"
      "}}\n"
      "# Handle any follow-up prompts (confirmations, etc.)\n"
      "expect {{\n"
      "    \"*y/n*\" {{\n"
      "        send \"y\\r\"\n"
      "        exp_continue\n"
      "    }}\n"
      "    \"*Y/n*\" {{\n"
      "        send \"Y\\r\"\n"
      "        exp_continue\n"
      "    }}\n"
      "    eof\n"
      "}}\n"
      "catch wait result\n"
      "exit [lindex $result 3]\n",
      provider, kTokenVariable);
}

namespace commands {

Result<ordered_json> save_setup_token(CommandContext& ctx) {
  const std::string provider = paste_token_provider(ctx.text("provider"));
  const std::string& token = ctx.text("token");
  CommandResult r{"tidewell models auth paste-token", "", 1};
  // The word goes into the script's command line: nothing but a plain word.
  if (!is_plain_word(provider)) {
    r.output = fmt::format("Unknown provider: {}", provider);
    return command_result_json(r);
  }
  Result<PrivateTempDir> dir = PrivateTempDir::create("mossling-paste-token-");
  fs::path script = dir ? dir->path() / "mossling-paste-token.exp" : fs::path();
  Result<void> written = dir ? write_private_file(script, paste_token_script(provider), 0700)
                             : Result<void>(Err(dir.error()));
  if (!written) {
    r.output = fmt::format("Failed to write expect script: {}", written.error());
    return command_result_json(r);
  }
  run_ignoring_outcome({"chmod", "+x", script.string()});
  Result<CommandResult> ran = spawn_blocking([&] { return run_expect(script, token); });
  if (!ran) r.output = fmt::format("Task join error: {}", ran.error());
  // The prompt's terminal echoes what was pasted: the answer shows it masked.
  if (ran) ran->output = masked(std::move(ran->output), token);
  return command_result_json(ran ? *ran : r);
}

Result<ordered_json> run_google_oauth(CommandContext&) {
  const auto limit = static_cast<std::uint64_t>(timing().setup_line_limit.count());
  CommandResult enable =
      run_shell_with_timeout("tidewell plugins enable google-antigravity-auth 2>&1", limit);
  CommandResult r{"google oauth", enable.output, enable.exit_code};
  if (enable.exit_code != 0 && enable.output.find("already enabled") == std::string::npos)
    return command_result_json(r);
  Result<PtyProcess> login = PtyProcess::spawn(
      login_shell_argv("tidewell models auth login --provider google-antigravity --set-default"));
  if (!login) {
    r.output += fmt::format("Failed to spawn OAuth process: {}", login.error());
    r.exit_code = 1;
    return command_result_json(r);
  }
  // The sign-in outlives this answer. Its terminal stays open and drained
  // until it ends (closing it would hang it up, a full one would stall it);
  // then it is reaped.
  auto running = std::make_shared<PtyProcess>(std::move(*login));
  spawn_task([running] { (void)running->run_to_end([](std::string_view) {}); });
  r.output += "Google OAuth launched – waiting for browser sign-in.\n";
  r.exit_code = 0;
  return command_result_json(r);
}

Result<ordered_json> run_claude_setup_token(CommandContext&) {
  Result<CommandResult> ran = spawn_blocking(claude_setup_token_blocking);
  if (!ran) {
    return command_result_json(
        {"claude setup-token", fmt::format("Task join error: {}", ran.error()), 1});
  }
  return command_result_json(*ran);
}

}  // namespace commands

}  // namespace mossling
