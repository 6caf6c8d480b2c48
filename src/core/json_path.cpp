/*
 * Tells which value stands in the way of a key path in a JSON document. Both path functions walk
 * down from the root one key at a time, collecting the dotted name as they go, and end with
 * nothing at the first missing or null value. They differ at the last key: one wants an object
 * there as well, the other the kind it is given.
 */
#include "core/json_path.hpp"

#include <fmt/format.h>

namespace mossling {

std::string_view json_kind_text(const json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a text";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  return "null";
}

std::optional<std::string> json_object_path_blocker(const json& root,
                                                     std::initializer_list<std::string_view> path) {
  if (!root.is_object()) return fmt::format("the top level is {}", json_kind_text(root));
  const json* node = &root;
  std::string walked;
  for (std::string_view key : path) {
    // The node is an object here each time: the root was tested before the loop, and the loop
    // returns on any other value.
    auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
    walked += walked.empty() ? std::string(key) : fmt::format(".{}", key);
    if (node->is_null()) return std::nullopt;  // made into an object like a missing key
    if (!node->is_object()) return fmt::format("{} is {}", walked, json_kind_text(*node));
  }
  return std::nullopt;
}

std::optional<std::string> json_kind_mismatch(const json& root, std::initializer_list<std::string_view> path,
                                              JsonKind kind) {
  if (!root.is_object()) return fmt::format("the top level is {}, not an object", json_kind_text(root));
  const json* node = &root;
  std::string walked;
  std::size_t depth = 0;
  for (std::string_view key : path) {
    auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
    walked += walked.empty() ? std::string(key) : fmt::format(".{}", key);
    if (node->is_null()) return std::nullopt;
    // The last key is let through whatever its type. With two keys, depth is 1 at the first, which
    // must be an object, and 2 at the second, which is left to the test after the loop.
    if (++depth < path.size() && !node->is_object())
      return fmt::format("{} is {}, not an object", walked, json_kind_text(*node));
  }
  if (kind == JsonKind::object ? node->is_object() : node->is_array()) return std::nullopt;
  return fmt::format("{} is {}, not {}", walked, json_kind_text(*node),
                     kind == JsonKind::object ? "an object" : "an array");
}

}  // namespace mossling
