#include "desktop/program_run.hpp"

#include <csignal>

namespace mossling {

ProgramRun run_program(std::vector<std::string> argv, std::optional<std::chrono::milliseconds> limit) {
  ProgramRun run;
  SpawnOptions options;
  options.argv = std::move(argv);
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) {
    run.outcome = ProgramRun::Outcome::spawn_failed;
    run.error = child.error();
    return run;
  }
  CommunicateOptions wait;
  if (limit) wait.deadline = std::chrono::steady_clock::now() + *limit;
  Result<ChildOutput> output = child->communicate(std::move(wait));
  if (!output) {
    run.outcome = ProgramRun::Outcome::wait_failed;
    run.error = output.error();
    return run;
  }
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  run.status = output->status;
  if (!run.status) {
    // The group id stays ours while its unreaped leader lives.
    if (!child->kill_group(SIGKILL)) (void)child->kill(SIGKILL);
    (void)child->wait();
    run.outcome = ProgramRun::Outcome::timed_out;
  }
  return run;
}

int exit_code_or_minus_one(const ExitStatus& status) { return status.code().value_or(-1); }

}  // namespace mossling
