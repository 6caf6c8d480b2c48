#include "shell/process_restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/close_on_exec.hpp"
#include "core/os_error.hpp"

namespace mossling {

std::filesystem::path resolve_install_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

Result<void> exec_program(const std::filesystem::path& program) {
  if (program.empty()) return Err{"the program's path is unknown"};
  // The new program starts with what a fresh launch has: no blocked signal.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Nor any descriptor but 0-2: a socket that outlived the exec (the proxy's
  // listener, a connection) would keep its port from the new program.
  (void)mark_descriptors_close_on_exec();
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return Err{fmt::format("Failed to start {}: {}", path, os_error_text(errno))};
}

}  // namespace mossling
