// The restart replaces the process with the installed program; what the old
// program held open must not reach the new one.
#include "shell/process_restart.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

std::string command_name(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

bool port_binds(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = test::loopback(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The old program listens on a socket left inheritable (as Asio opens its
// own); after the restart the new program runs and the port binds again.
TEST(ProcessRestart, TheNewProgramInheritsNoListeningSocket) {
  test::Sandbox sandbox;
  const std::filesystem::path program = sandbox.write_program("restarted", "exec sleep 30");
  const std::uint16_t port = test::free_loopback_port();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = test::loopback(port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
      ::_exit(2);
    (void)exec_program(program);
    ::_exit(3);
  }
  const bool restarted = test::eventually([&] { return command_name(pid) == "sleep"; });
  EXPECT_TRUE(restarted) << "the child is " << command_name(pid);
  if (restarted) {
    EXPECT_TRUE(port_binds(port));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace mossling
