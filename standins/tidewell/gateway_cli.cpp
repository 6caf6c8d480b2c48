// tidewell gateway | gateway restart | health [--json]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "files.hpp"
#include "gateway_log.hpp"
#include "gateway_settings.hpp"
#include "http_server.hpp"
#include "knobs.hpp"
#include "loopback_client.hpp"

namespace tidewell_standin {

namespace {

using namespace std::chrono_literals;

// Zero and negative values return at once, so a delay knob left at 0 costs nothing.
void sleep_ms(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A gateway started by `gateway restart` tells it over this pipe that it listens.
constexpr const char* kReadyFdVar = "TIDEWELL_STANDIN_READY_FD";
// The number is a contract between spawn_detached_gateway, which puts the pipe here, and
// signal_ready, which writes to it.
constexpr int kReadyFd = 3;

// Does nothing unless the variable names descriptor 3, so a gateway started by hand does not write
// to a descriptor that means something else. The variable is dropped afterwards because the
// descriptor is closed and its number may be reused.
void signal_ready() {
  if (env_value(kReadyFdVar).value_or("") != std::to_string(kReadyFd)) return;
  write_fd(kReadyFd, "1");
  ::close(kReadyFd);
  ::unsetenv(kReadyFdVar);
}

// Runs the gateway in this process. The order matters: the ready byte goes out after bind has
// succeeded, so `gateway restart` does not report success for a port that was taken.
int gateway_foreground() {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  GatewayLog log(*home);
  std::string mode = knob("TIDEWELL_FAKE_GATEWAY_MODE").value_or("");
  // Leaves before signal_ready, so a waiting restart sees the pipe close and reports exit status
  // 1.
  if (mode == "crash") {
    log.line("gateway", "fatal: simulated crash at start-up (TIDEWELL_FAKE_GATEWAY_MODE=crash)");
    return 1;
  }
  sleep_ms(knob_int("TIDEWELL_FAKE_START_DELAY_MS", 0));
  GatewaySettings settings = read_gateway_settings(*home);
  GatewayServer server(*home, log);
  if (auto r = server.bind(settings.port); !r) {
    std::string text = fmt::format("Gateway failed to start: {}", r.error());
    log.file_only("gateway", text);
    err_line(text);
    return 1;
  }
  signal_ready();
  if (knob_flag("TIDEWELL_FAKE_EMIT_INVALID_UTF8")) log.raw_stdout("\xff\xfe gateway: invalid \xc3 bytes\n");
  log.line("gateway", fmt::format("listening on ws://127.0.0.1:{} (PID {})", server.port(), ::getpid()));
  log.line("gateway", fmt::format("http endpoints: /health, /v1/responses ({})",
                                  settings.responses_enabled ? "enabled" : "disabled"));
  if (auto after = knob_int("TIDEWELL_FAKE_EXIT_AFTER_MS", 0); after > 0) {
    // The thread may hold `log` by reference because server.run() loops forever and this frame
    // stays alive. _exit ends the whole process at once, without destructors, as a crash would.
    std::thread([after, &log] {
      sleep_ms(after);
      log.line("gateway", fmt::format("fatal: simulated crash after {} ms", after));
      ::_exit(1);
    }).detach();
  }
  server.run();
  return 0;
}

fs::path pid_file(const fs::path& home) { return tidewell_home(home) / "gateway.pid"; }

// Answers 0 for a missing or unreadable file and for any pid up to 1. The caller must not pass
// such values to kill, where 0 and negative numbers address groups of processes.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  long long pid = 0;
  if (!(in >> pid) || pid <= 1) return 0;
  return static_cast<pid_t>(pid);
}

// Guards against a recycled pid: only a live "tidewell gateway" is ours to stop.
bool is_standin_gateway(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  // The kernel separates the arguments with NUL bytes: "tidewell\0gateway\0" splits into two
  // entries. A last argument without its NUL takes the rest of the text.
  for (size_t start = 0; start < cmd.size();) {
    size_t end = cmd.find('\0', start);
    argv.push_back(cmd.substr(start, end - start));
    start = end == std::string::npos ? cmd.size() : end + 1;
  }
  return argv.size() >= 2 && argv[0].find("tidewell") != std::string::npos && argv[1] == "gateway";
}

// Alive and not merely waiting to be reaped by whoever adopted it.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and just asks whether the pid can be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or ")", so the search
  // runs from the back. In "7 (tidewell) S 1" the state letter is two places after the last ")".
  // If the file cannot be read, the process counts as alive.
  auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

void stop_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  // Up to 100 * 50 ms = 5 s for an orderly end, then SIGKILL and at most one more second of
  // waiting.
  for (int i = 0; i < 100 && alive(pid); ++i) sleep_ms(50);
  if (alive(pid)) {
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 20 && alive(pid); ++i) sleep_ms(50);
  }
}

// A new session with no terminal and none of the caller's descriptors: the
// caller (a shell whose output someone is reading) must see EOF when we exit.
// Only the write end of `ready` goes along, as descriptor 3.
pid_t spawn_detached_gateway(int ready_write) {
  char exe[4096];
  // Starts the very binary that is running, whatever PATH or the working directory says. readlink
  // adds no terminator, hence the byte kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  pid_t pid = ::fork();
  // The parent returns here with the child's pid, or -1 if fork failed; everything below runs in
  // the child and ends in execv or _exit.
  if (pid != 0) return pid;
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // The pipe was made close-on-exec. dup2 clears that flag on the copy, but does nothing when both
  // numbers are equal, so in that case the flag has to be cleared by hand.
  if (ready_write == kReadyFd) {
    ::fcntl(kReadyFd, F_SETFD, 0);
  } else {
    ::dup2(ready_write, kReadyFd);
  }
  ::close_range(kReadyFd + 1, ~0U, 0);
  ::setenv(kReadyFdVar, std::to_string(kReadyFd).c_str(), 1);
  ::signal(SIGPIPE, SIG_DFL);
  // is_standin_gateway looks for exactly these two words in the command line, so changing them
  // would keep the next restart from recognising this process.
  char name[] = "tidewell", word[] = "gateway";
  char* argv[] = {name, word, nullptr};
  ::execv(exe, argv);
  ::_exit(127);
}

// Waits for the new gateway's ready byte. Answers -1 when it listens (or is
// still starting when the wait ends), else its exit status.
int await_start(pid_t child, int ready_read) {
  auto wait_ms = knob_int("TIDEWELL_FAKE_RESTART_WAIT_MS", 5000);
  pollfd pfd{ready_read, POLLIN, 0};
  char byte = 0;
  int polled = ::poll(&pfd, 1, static_cast<int>(wait_ms));
  // A poll that times out counts as still starting. A pipe that is ready but yields no byte has
  // been closed by a child that ended without listening, and its status is collected below.
  if (polled == 0 || (polled > 0 && ::read(ready_read, &byte, 1) == 1)) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return 1;
  // Follows the shell convention for a death by signal: SIGKILL, number 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Stops the gateway named in the pid file, if it is still one, starts a new one and waits for its
// verdict. Having nothing to stop is no error; it just changes the final message.
int gateway_restart() {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  fs::path pf = pid_file(*home);
  pid_t old = read_pid(pf);
  bool was_running = old > 0 && is_standin_gateway(old);
  if (was_running) stop_process(old);

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return err_line("Gateway restart failed: cannot create a pipe"), 1;
  // The parent's own write end must be closed right after this. While it stayed open, the death of
  // the child would not close the pipe, and await_start would sit out its full wait.
  pid_t child = spawn_detached_gateway(ready[1]);
  ::close(ready[1]);
  if (child < 0) {
    ::close(ready[0]);
    return err_line("Gateway restart failed: cannot start the gateway process"), 1;
  }
  // Written before the wait, so a gateway that is merely slow to start can still be found by the
  // next restart. A failed write is reported but does not stop the restart; a failed start removes
  // the file again.
  if (auto r = write_file_atomic(pf, fmt::format("{}\n", child)); !r) err_line(r.error());
  int status = await_start(child, ready[0]);
  ::close(ready[0]);
  if (status >= 0) {
    std::error_code ec;
    fs::remove(pf, ec);
    out_line(fmt::format("Gateway failed to start (exit status {}). See {}", status,
                         (tidewell_home(*home) / "logs" / "gateway.log").string()));
    return 1;
  }
  out_line(was_running ? fmt::format("Gateway restarted (pid {}).", child)
                       : fmt::format("Gateway service not running; started (pid {}).", child));
  return 0;
}

}  // namespace

int run_gateway(const Args& args) {
  if (args.empty()) return gateway_foreground();
  if (args.size() == 1 && args[0] == "restart") return gateway_restart();
  err_line("Usage: tidewell gateway [restart]");
  return 1;
}

// Exit status 0 means a 2xx answer from /health, and 1 means anything else. The "fail" and "empty"
// modes end before the home directory is looked up, "fail-lines" needs the settings for its port,
// and "slow" sleeps first and then does the real check.
int run_health(const Args& args) {
  bool json = has_flag(args, "--json");
  std::string forced = knob("TIDEWELL_FAKE_HEALTH_CLI").value_or("");
  if (forced == "fail") {
    out_line(json ? R"j({"ok":false,"error":"forced failure (TIDEWELL_FAKE_HEALTH_CLI=fail)"})j" : "Gateway unhealthy: forced failure");
    return 1;
  }
  if (forced == "empty") return 1;
  if (forced == "slow") sleep_ms(knob_int("TIDEWELL_FAKE_HEALTH_CLI_SLEEP_MS", 12000));
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  GatewaySettings s = read_gateway_settings(*home);
  if (forced == "fail-lines") {
    write_fd(1, fmt::format("Gateway not reachable at 127.0.0.1:{}\r\nhint line 2\n", s.port));
    return 1;
  }
  HealthAnswer a = get_health(s.port, s.secret, 5000ms);
  // An answer outside 200 to 299 is unhealthy but still reported as "HTTP 503" or the like;
  // without any answer the client's own error text is used.
  bool ok = a.answered && a.status >= 200 && a.status < 300;
  if (!json) {
    out_line(ok ? fmt::format("Gateway healthy (127.0.0.1:{}, {}ms)", s.port, a.duration_ms)
                : fmt::format("Gateway unhealthy: {}", a.answered ? fmt::format("HTTP {}", a.status) : a.error));
    return ok ? 0 : 1;
  }
  // The fields depend on the outcome: port and durationMs when healthy, port, status and error for
  // a bad status, and error alone when nobody answered.
  nlohmann::ordered_json out = {{"ok", ok}};
  if (ok) {
    out["port"] = s.port;
    out["durationMs"] = a.duration_ms;
  } else if (a.answered) {
    out["port"] = s.port;
    out["status"] = a.status;
    out["error"] = fmt::format("HTTP {}", a.status);
  } else {
    out["error"] = a.error;
  }
  out_line(out.dump());
  return ok ? 0 : 1;
}

}  // namespace tidewell_standin
