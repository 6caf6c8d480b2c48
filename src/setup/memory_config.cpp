#include "setup/memory_config.hpp"

#include <cstdint>

namespace mossling {
namespace {

bool is_true(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool is_text(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace

bool is_qmd_memory_configured(const json& root) {
  if (!is_text(find_json_path(root, {"memory", "backend"}), "qmd")) return false;
  const json* mcporter = find_json_path(root, {"memory", "qmd", "mcporter"});
  if (mcporter == nullptr || !mcporter->is_object()) return false;
  if (!is_true(find_json_path(*mcporter, {"enabled"})) ||
      !is_true(find_json_path(*mcporter, {"startDaemon"})) ||
      !is_text(find_json_path(*mcporter, {"serverName"}), "qmd"))
    return false;
  const json* timeout = find_json_path(root, {"memory", "qmd", "limits", "timeoutMs"});
  // Integers only: a JSON5 300000.0 parses as a fraction and does not count.
  return timeout != nullptr && timeout->is_number_integer() &&
         (timeout->is_number_unsigned() ? timeout->get<std::uint64_t>() == 300000
                                        : timeout->get<std::int64_t>() == 300000);
}

}  // namespace mossling
