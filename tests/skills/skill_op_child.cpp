// A run of the program that a test stops half way: it runs one skill command
// through the dispatcher, as the window would, and stops itself with SIGKILL
// (as kill -9 would) when the operation reaches the named step, once the
// file named last exists (when one is named: a script's sign that it runs).
// It exits with 0 when the operation ended without reaching the step, 2 on
// a usage error.
//
//   skill_op_child <step> <command> <arguments as JSON> [<file>]
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/recording_app_handle.hpp"
#include "core/child_process.hpp"
#include "skills/skill_steps.hpp"
#include "support/app_test.hpp"

namespace {

std::string stop_at;
std::filesystem::path stop_once;

void stop_here(mossling::SkillStep step) {
  if (mossling::skill_step_name(step) != stop_at) return;
  while (!stop_once.empty() && !std::filesystem::exists(stop_once))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mossling;
  if (argc != 4 && argc != 5) return 2;
  ignore_sigpipe();
  stop_at = argv[1];
  if (argc == 5) stop_once = argv[4];
  set_skill_step_hook(stop_here);
  auto app = std::make_shared<RecordingAppHandle>();
  test::PendingCall call(app, argv[2], CommandArgs::from_json(json::parse(argv[3])));
  test::CallOutcome out = call.wait(std::chrono::minutes(2));
  std::printf("%s\n", test::answer_text(out).c_str());
  // An install or uninstall goes on after its answer, until its done or error.
  const std::string command = argv[2];
  if ((command == "install_custom_skill" || command == "uninstall_custom_skill") && out.ok) {
    app->pump_main_until(
        [&] { return !app->events_named("skill-op-done").empty() || !app->events_named("skill-op-error").empty(); },
        std::chrono::minutes(2));
  }
  return 0;
}
