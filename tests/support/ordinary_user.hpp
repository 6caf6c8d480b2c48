#pragma once
// Refusals by file mode only show for an ordinary user: root may write any
// file and into any folder.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace mossling::test {

// Runs `body` in a child process as uid 65534, who then owns everything
// under `root` (when the tests run as root); the child's exit status: what
// `body` answered, 2 when the switch failed, -1 when it did not end normally.
inline int run_as_ordinary_user(const std::filesystem::path& root, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0) ::_exit(2);
      if (ec || ::chown(root.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace mossling::test
