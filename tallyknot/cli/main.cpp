// tallyknot: manage reminders from the terminal.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/command_context.hpp"
#include "cli/command_router.hpp"

namespace {

// A standard stream the caller closed keeps its number taken, by a descriptor that
// refuses every write: otherwise the first file the store opens would get it, and
// output meant for the terminal would land in a reminder file.
void holdClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardStreams();
  std::vector<std::string> arguments(argv, argv + argc);
  tallyknot::CommandRouter router{tallyknot::CommandContext::forProcess()};
  return router.run(std::move(arguments));
}
