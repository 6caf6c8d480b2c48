/*
 * Default behaviour for AppHandle: the emit overloads and emit_piece turn their payload into JSON
 * text and pass it to emit_json, which the implementation supplies.
 */
#include "app/app_handle.hpp"

#include "core/json.hpp"

namespace mossling {
namespace {
template <class J>
std::string dump_lossy(const J& value) {
  // Indent -1 gives one compact line; the default strict handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

AppHandle::AppHandle(std::shared_ptr<ManagedState> state) : state_(std::move(state)) {}
AppHandle::~AppHandle() = default;

std::shared_ptr<WindowServices> AppHandle::window_services() const {
  std::lock_guard lock(window_services_mutex_);
  // Returns a copy of the pointer, so the services outlive a concurrent set_window_services.
  return window_services_;
}

void AppHandle::set_window_services(std::shared_ptr<WindowServices> services) {
  std::lock_guard lock(window_services_mutex_);
  window_services_ = std::move(services);
}

Result<void> AppHandle::try_run_on_main(std::function<void()> fn) {
  run_on_main(std::move(fn));
  return {};
}

void AppHandle::show_open_panel(std::function<void(PickedFiles)> done) {
  // Here done runs before this function returns.
  done(Err(std::string(kNoOpenPanelText)));
}

void AppHandle::emit_piece(std::string_view event, std::string_view text) {
  emit_json(event, quoted_json_text(text));
}

void AppHandle::emit(std::string_view event, const json& payload) {
  emit_json(event, dump_lossy(payload));
}

void AppHandle::emit(std::string_view event, const ordered_json& payload) {
  emit_json(event, dump_lossy(payload));
}

}  // namespace mossling
