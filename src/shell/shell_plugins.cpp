/*
 * Answers the page's deep link, restart and updater operations. handle() replies to the short ones
 * at once and moves the responder into a task for a check, download or install. The tasks work on
 * one UpdaterState: a check stores the release it found, a download needs that release and stores
 * its artifact, and an install takes the artifact out. So the page has to check, download and
 * install in that order, or use download_and_install for the last two steps.
 */
#include "shell/shell_plugins.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/deep_links.hpp"
#include "shell/updater.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "updater";

// A version that is missing or not a string gives nothing, and callers then accept whatever
// version is stored.
std::optional<std::string> version_arg(const json& args) {
  auto it = args.find("version");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The page's id is handed back unchanged in each progress event, whatever its JSON type; null when
// it gave none.
json progress_id(const json& args) {
  auto it = args.find("id");
  return it == args.end() ? json() : *it;
}

void emit_progress(AppHandle& app, const json& id, std::string_view event, json data) {
  json payload = json::object();
  payload["id"] = id;
  payload["event"] = event;
  payload["data"] = std::move(data);
  app.emit(kUpdateProgressEvent, payload);
}

// A task's share of the page's answer (tasks are copied; answers are not).
using SharedResponder = std::shared_ptr<Responder>;

}  // namespace

// Shared by the plugins object and its running tasks, so it lives until the last task is done. The
// mutex guards all fields but updater, which is const and used without the lock.
struct ShellPlugins::UpdaterState {
  explicit UpdaterState(Updater u) : updater(std::move(u)) {}

  const Updater updater;
  std::mutex mutex;
  std::optional<UpdateRelease> found;  // what the last check offered
  std::optional<VerifiedArtifact> downloaded;
  std::string downloaded_version;
  bool downloading = false;
};

ShellPlugins::ShellPlugins(PluginSetup setup)
    : setup_(std::move(setup)),
      updater_(std::make_shared<UpdaterState>(
          Updater(setup_.update_settings, setup_.current_version, setup_.install_path))) {
  if (!setup_.update_settings) log_error(kService, fmt::format("settings: {}", setup_.update_settings.error()));
}

ShellPlugins::~ShellPlugins() = default;

void ShellPlugins::deliver_deep_links(AppHandle& app, const std::vector<std::string>& links) {
  if (links.empty()) return;
  app.emit(kDeepLinkEvent, json(links));
}

// False means the operation is not known here and the responder is untouched.
bool ShellPlugins::handle(const std::string& op, const json& args, Responder& responder,
                          const std::shared_ptr<AppHandle>& app) {
  if (op == "deep_link.get_current") {
    responder.resolve(setup_.launch_links.empty() ? json() : json(setup_.launch_links));
  } else if (op == "process.restart") {
    log_info("system", "restart: requested by the page");
    responder.resolve(json());
    // Queued behind the answer, so the page has it before the window goes.
    app->run_on_main(setup_.restart);
  } else if (op == "updater.check") {
    auto state = updater_;
    spawn_task([state, r = std::make_shared<Responder>(std::move(responder))] {
      Result<std::optional<UpdateRelease>> found = state->updater.check();
      if (!found) {
        log_warn(kService, fmt::format("check: {}", found.error()));
        return r->reject(found.error());
      }
      std::lock_guard lock(state->mutex);
      // Also overwritten when no update was found, so an older offer cannot be downloaded; a
      // failed check has returned above and leaves it.
      state->found = *found;
      r->resolve(*found ? update_record_json(**found) : json());
    });
  } else if (op == "updater.download" || op == "updater.download_and_install") {
    start_download(args, std::move(responder), app, op == "updater.download_and_install");
  } else if (op == "updater.install") {
    install(args, std::move(responder));
  } else {
    return false;
  }
  return true;
}

void ShellPlugins::start_download(const json& args, Responder responder, const std::shared_ptr<AppHandle>& app,
                                  bool then_install) {
  UpdateRelease release;
  {
    std::lock_guard lock(updater_->mutex);
    const std::optional<std::string> version = version_arg(args);
    if (updater_->downloading) return responder.reject("An update download is already running");
    if (!updater_->found) return responder.reject("No update to download: check for updates first");
    // With 1.3.0 found, a request for 1.2.0 is refused and one without a version gets 1.3.0.
    if (version && *version != updater_->found->version) {
      return responder.reject(fmt::format("Version {} is not the update found last; check for updates again",
                                          *version));
    }
    // Set under the lock that tested it, so two requests cannot both start a download.
    updater_->downloading = true;
    // The task works on a copy, because a check may replace found meanwhile.
    release = *updater_->found;
  }
  auto state = updater_;
  spawn_task([state, app, release, then_install, id = progress_id(args),
              r = SharedResponder(std::make_shared<Responder>(std::move(responder)))] {
    DownloadSink sink;
    sink.started = [&](std::optional<std::uint64_t> length) {
      emit_progress(*app, id, "Started", {{"contentLength", length ? json(*length) : json()}});
    };
    sink.chunk = [&](std::uint64_t n) { emit_progress(*app, id, "Progress", {{"chunkLength", n}}); };
    Result<VerifiedArtifact> artifact = state->updater.download(release, sink);
    // Tells of the download alone: an install may still follow and fail.
    if (artifact) emit_progress(*app, id, "Finished", json::object());
    Result<void> installed = artifact && then_install ? state->updater.install(*artifact) : Result<void>{};

    std::lock_guard lock(state->mutex);
    // Cleared only now, so with then_install a second download is refused until the install has
    // ended too.
    state->downloading = false;
    if (!artifact) return r->reject(artifact.error());
    if (!installed) return r->reject(installed.error());
    if (!then_install) {
      state->downloaded.emplace(std::move(*artifact));
      state->downloaded_version = release.version;
    }
    r->resolve(json());
  });
}

void ShellPlugins::install(const json& args, Responder responder) {
  std::optional<VerifiedArtifact> artifact;
  {
    std::lock_guard lock(updater_->mutex);
    const std::optional<std::string> version = version_arg(args);
    if (!updater_->downloaded || (version && *version != updater_->downloaded_version)) {
      return responder.reject("No downloaded update to install: download it first");
    }
    // Taken out under the lock: a second install request finds nothing, and after a failed install
    // the update must be downloaded again.
    artifact.swap(updater_->downloaded);
  }
  auto state = updater_;
  spawn_task([state, a = std::make_shared<VerifiedArtifact>(std::move(*artifact)),
              r = std::make_shared<Responder>(std::move(responder))] {
    Result<void> installed = state->updater.install(*a);
    if (!installed) return r->reject(installed.error());
    r->resolve(json());
  });
}

}  // namespace mossling
