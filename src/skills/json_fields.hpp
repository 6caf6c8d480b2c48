#pragma once
// Reading the records of the skill files (metadata.json, master-metadata.json)
// field by field out of a parsed object: a field is absent when its key is
// missing or null, and any other value of the wrong type fails the whole read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling::skill_files {

class FieldReader {
 public:
  FieldReader(const json& object, std::string_view record) : object_(object), record_(record) {}

  Result<std::optional<std::string>> text(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is_string()) return wrong_type(key, "a string");
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<std::string> required_text(std::string_view key) const {
    Result<std::optional<std::string>> v = text(key);
    if (!v) return Err(v.error());
    if (!*v) return Err(fmt::format("{}: missing field `{}`", record_, key));
    return std::move(**v);
  }

  Result<std::optional<bool>> boolean(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return std::optional<bool>();
    if (!v->is_boolean()) return wrong_type(key, "a boolean");
    return std::optional<bool>(v->get<bool>());
  }

  Result<std::optional<std::vector<std::string>>> texts(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return std::optional<std::vector<std::string>>();
    if (!v->is_array()) return wrong_type(key, "a list of strings");
    std::vector<std::string> out;
    for (const json& item : *v) {
      if (!item.is_string()) return wrong_type(key, "a list of strings");
      out.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(out));
  }

  // The value of `key` when it is an object or a list, as `is` tells.
  Result<const json*> nested(std::string_view key, bool (json::*is)() const noexcept,
                             std::string_view expected) const {
    const json* v = find(key);
    if (v == nullptr) return static_cast<const json*>(nullptr);
    if (!(v->*is)()) return wrong_type(key, expected);
    return v;
  }

 private:
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  Err wrong_type(std::string_view key, std::string_view expected) const {
    return Err(fmt::format("{}: invalid type for `{}`, expected {}", record_, key, expected));
  }

  const json& object_;
  std::string_view record_;
};

// Assigns a read field, or returns its error from the enclosing function.
#define MOSSLING_READ_FIELD(target, expr)    \
  do {                                       \
    auto field_ = (expr);                    \
    if (!field_) return Err(field_.error()); \
    (target) = std::move(*field_);           \
  } while (false)

}  // namespace mossling::skill_files
