#include "app/app_handle.hpp"

#include "core/json.hpp"

namespace mossling {
namespace {
template <class J>
std::string dump_lossy(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

AppHandle::AppHandle(std::shared_ptr<ManagedState> state) : state_(std::move(state)) {}
AppHandle::~AppHandle() = default;

void AppHandle::emit(std::string_view event, const json& payload) {
  emit_json(event, dump_lossy(payload));
}

void AppHandle::emit(std::string_view event, const ordered_json& payload) {
  emit_json(event, dump_lossy(payload));
}

}  // namespace mossling
