// A run of the program that a test stops half way: it runs one skill command
// through the dispatcher, as the window would, and stops itself with SIGKILL
// (as kill -9 would) when the operation reaches the named step, once the
// file named last exists (when one is named, "-" for none: a script's sign
// that it runs). A cancel runs after an install of its own: the install
// starts, and once its script has written the sign named after the file the
// cancel is called. It exits with 0 when the operation ended without
// reaching the step, 2 on a usage error.
//
//   skill_op_child <step> <command> <arguments as JSON> [<file>]
//   skill_op_child <step> cancel_skill_install <install arguments as JSON> <file> <install's sign>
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

bool ended(const mossling::RecordingAppHandle& app) {
  return !app.events_named("skill-op-done").empty() || !app.events_named("skill-op-error").empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mossling;
  const std::string command = argc > 2 ? argv[2] : "";
  const bool cancel = command == "cancel_skill_install";
  if (cancel ? argc != 6 : argc != 4 && argc != 5) return 2;
  ignore_sigpipe();
  stop_at = argv[1];
  if (argc >= 5 && std::string(argv[4]) != "-") stop_once = argv[4];
  set_skill_step_hook(stop_here);
  auto app = std::make_shared<RecordingAppHandle>();
  if (cancel) {
    test::PendingCall install(app, "install_custom_skill", CommandArgs::from_json(json::parse(argv[3])));
    if (!install.wait(std::chrono::minutes(2)).ok) return 0;
    while (!std::filesystem::exists(argv[5])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  test::PendingCall call(app, command, CommandArgs::from_json(cancel ? json::object() : json::parse(argv[3])));
  test::CallOutcome out = call.wait(std::chrono::minutes(2));
  std::printf("%s\n", test::answer_text(out).c_str());
  // An install or an uninstall goes on after its answer, until its done or error.
  if ((command == "install_custom_skill" || command == "uninstall_custom_skill") && out.ok)
    app->pump_main_until([&] { return ended(*app); }, std::chrono::minutes(2));
  return 0;
}
