#pragma once
// A JSON value of the tree parser, as the transcript readers' rules see
// values: the same small view as a line the tape parser or the streamed
// parser read (TapeValue in line_parser.hpp, StreamedValue), so that a rule
// is written once and reads the same through each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace mossling {

// A text's first `limit` bytes at most, cut at a character; `cut` tells
// whether it went on.
inline std::optional<std::string_view> head_of_text(std::optional<std::string_view> text, std::size_t limit,
                                                    bool& cut) {
  if (!text) return std::nullopt;
  cut = text->size() > limit;
  return truncate_utf8_bytes(*text, limit);
}

class TreeValue {
 public:
  explicit TreeValue(const json& v) : v_(&v) {}

  bool is_object() const { return v_->is_object(); }
  std::optional<std::string_view> text() const {
    if (!v_->is_string()) return std::nullopt;
    return std::string_view(v_->get_ref<const std::string&>());
  }
  std::optional<std::string_view> text_head(std::size_t limit, bool& cut) const {
    return head_of_text(text(), limit, cut);
  }
  std::optional<bool> text_is_empty() const {
    std::optional<std::string_view> t = text();
    return t ? std::optional<bool>(t->empty()) : std::nullopt;
  }
  std::optional<TreeValue> member(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    auto it = v_->find(key);
    if (it == v_->end()) return std::nullopt;
    return TreeValue(*it);
  }
  template <class Visit>
  bool each_element(Visit visit) const {
    if (!v_->is_array()) return false;
    for (const json& element : *v_) visit(TreeValue(element));
    return true;
  }
  std::optional<std::uint64_t> whole_non_negative() const {
    if (v_->is_number_unsigned()) return v_->get<std::uint64_t>();
    if (v_->is_number_integer() && v_->get<std::int64_t>() >= 0) return v_->get<std::uint64_t>();
    return std::nullopt;
  }
  std::optional<double> number() const {
    if (!v_->is_number()) return std::nullopt;
    return v_->get<double>();
  }

 private:
  const json* v_;
};

}  // namespace mossling
