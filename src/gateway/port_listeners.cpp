#include "gateway/port_listeners.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

// Far above any command line a gateway is started with.
constexpr std::uint64_t kMaxCommandLineBytes = 256 * 1024;

std::string_view last_component(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

UniqueFd open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  errno = ENOSYS;
  return UniqueFd();
#endif
}

bool send_sigterm(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
#else
  (void)pidfd;
  errno = ENOSYS;
  return false;
#endif
}

// The program of a command line, as its log line names it (never its
// arguments, which may hold anything).
std::string program_of(const std::optional<std::vector<std::string>>& argv) {
  if (!argv) return "command line unreadable";
  if (argv->empty()) return "no command line";
  return std::string(last_component(argv->front()));
}

}  // namespace

std::string port_listeners_command(std::uint16_t port) {
  return fmt::format("lsof -nP -t -iTCP:{} -sTCP:LISTEN", port);
}

std::vector<pid_t> parse_process_ids(std::string_view output) {
  std::vector<pid_t> pids;
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(line)));
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

bool is_tidewell_gateway_command(const std::vector<std::string>& argv) {
  // The program itself, or the script a runtime runs (after the runtime's own
  // options): the words anywhere else are another program's arguments (a
  // tunnel such as "ssh -L 18789:… host tidewell gateway" is not a gateway).
  std::size_t at = 0;
  if (!argv.empty() && (last_component(argv[0]) == "node" || last_component(argv[0]) == "bun")) {
    at = 1;
    while (at < argv.size() && argv[at].starts_with('-')) ++at;
  }
  return at + 1 < argv.size() && last_component(argv[at]) == "tidewell" && argv[at + 1] == "gateway";
}

std::optional<std::vector<std::string>> process_command_line(pid_t pid) {
  Result<std::string> text = read_outside_file(fmt::format("/proc/{}/cmdline", pid), kMaxCommandLineBytes);
  if (!text) return std::nullopt;
  std::vector<std::string> argv;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    argv.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return argv;
}

ListenerOutcome stop_listener_if_gateway(pid_t pid, std::uint16_t port) {
  UniqueFd process = open_process_handle(pid);
  if (!process)
    return {false, fmt::format("PID={} listening on port {} is gone: {}", pid, port, last_os_error_text())};
  const std::optional<std::vector<std::string>> argv = process_command_line(pid);
  if (!argv || !is_tidewell_gateway_command(*argv)) {
    return {false, fmt::format("left PID={} listening on port {}: not a Tidewell gateway ({})", pid, port,
                               program_of(argv))};
  }
  // Another user's gateway is theirs to end, even when we may signal it.
  struct stat owner {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &owner) != 0 || owner.st_uid != ::geteuid())
    return {false, fmt::format("left PID={} listening on port {}: a Tidewell gateway of another user", pid, port)};
  const bool sent = send_sigterm(process.get());
  return {true, fmt::format("sent SIGTERM to the gateway PID={}: {}", pid, sent ? "ok" : last_os_error_text())};
}

}  // namespace mossling
