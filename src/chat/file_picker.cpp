#include "chat/file_picker.hpp"

#include <future>

#include <fmt/format.h>

namespace mossling {
namespace {

using PickedFiles = AppHandle::PickedFiles;

// The sending end of the one-message channel. When the last copy goes
// without a message, the waiting worker learns that the panel is gone.
using Sender = std::shared_ptr<std::promise<PickedFiles>>;

void send(const Sender& sender, PickedFiles picked) {
  try {
    sender->set_value(std::move(picked));
  } catch (const std::future_error&) {
    // A second answer for the same panel: the first one counts.
  }
}

// Runs on the main thread and owns the sender until the panel answers.
void run_open_panel(const std::weak_ptr<AppHandle>& weak_app, Sender sender) {
  std::shared_ptr<AppHandle> app = weak_app.lock();
  if (!app) return;
  app->show_open_panel([sender = std::move(sender)](PickedFiles picked) { send(sender, std::move(picked)); });
}

}  // namespace

Result<std::vector<std::string>> pick_chat_files(const std::shared_ptr<AppHandle>& app) {
  auto sender = std::make_shared<std::promise<PickedFiles>>();
  std::future<PickedFiles> receiver = sender->get_future();
  // The job holds the application weakly: a job left in a queue that dies
  // with the application must not keep it alive.
  Result<void> handed = app->try_run_on_main(
      [weak_app = std::weak_ptr<AppHandle>(app), sender = std::move(sender)]() mutable {
        run_open_panel(weak_app, std::move(sender));
      });
  if (!handed) return Err(fmt::format("Failed to open file picker: {}", handed.error()));
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return Err("File picker closed unexpectedly");
  }
}

namespace commands {

Result<json> pick_chat_files(CommandContext& ctx) {
  Result<std::vector<std::string>> paths = mossling::pick_chat_files(ctx.app_ptr());
  if (!paths) return Err(paths.error());
  return json(*paths);
}

}  // namespace commands

}  // namespace mossling
