#pragma once
// Shared by the desktop suites.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>

#include "app/command_result.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_timing.hpp"

namespace mossling {

// Failures show the record as JSON.
inline void PrintTo(const CommandResult& result, std::ostream* os) { *os << command_result_json(result).dump(); }

}  // namespace mossling

namespace mossling::test {

// The CommandResult a call resolved with (a failed expectation otherwise).
CommandResult command_result_of(const CallOutcome& out);

// The process id a fake program writes to `file`, once it is there (a few
// seconds at most); 0 when none came.
pid_t read_pid_file(const std::filesystem::path& file);

// Whether the process is running (one that ended but is not reaped is not).
bool process_alive(pid_t pid);

// Kills a process the test left running (SIGKILL) when the test ends.
class ScopedKill {
 public:
  explicit ScopedKill(pid_t pid) : pid_(pid) {}
  ~ScopedKill();
  ScopedKill(const ScopedKill&) = delete;
  ScopedKill& operator=(const ScopedKill&) = delete;

 private:
  pid_t pid_;
};

// PATH becomes the sandbox's bin folder and a folder of links to just these
// system programs, so nothing else installed on the machine is found.
void use_only_programs(const Sandbox& sandbox, std::initializer_list<const char*> system_programs);

}  // namespace mossling::test
