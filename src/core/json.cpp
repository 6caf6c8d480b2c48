#include "core/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_repeats.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

// Builds the tree like nlohmann's own DOM parser, but refuses a repeated key
// wherever `refuse` says so; other repeated keys keep their last value.
class GuardedKeysBuilder : public nlohmann::json_sax<json> {
 public:
  explicit GuardedKeysBuilder(const RepeatedKeyRule& refuse) : refuse_(refuse) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    auto& object = stack_.back()->get_ref<json::object_t&>();
    auto [it, inserted] = object.emplace(k, nullptr);
    if (!inserted && refuse_(place_, k)) {
      error_ = fmt::format("duplicate key \"{}\" in object", k);
      return false;
    }
    slot_ = &it->second;
    key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = json_error_text(e);
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Where the next value goes.
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) return &top.get_ref<json::array_t&>().emplace_back(std::move(v));
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& container) {
    if (!stack_.empty()) place_.push_back(stack_.back()->is_array() ? "[]" : key_);
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (!place_.empty()) place_.pop_back();
    return true;
  }

  const RepeatedKeyRule& refuse_;
  JsonPlace place_;  // of the innermost open container
  std::string key_;  // the last key read
  json root_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  std::string error_;
};

// The position just after the string whose first content byte is `start`, or
// `end` when it is not closed. A quote is escaped when an odd number of
// backslashes stands right before it; memchr keeps long texts (pictures in
// base64) cheap.
const char* skip_string(const char* start, const char* end) {
  for (const char* p = start;;) {
    const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (found == nullptr) return end;
    const char* quote = static_cast<const char*>(found);
    std::size_t backslashes = 0;
    for (const char* b = quote; b > start && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    p = quote + 1;
  }
}

template <class J>
Result<std::string> dump(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Err(json_error_text(e));
  }
}

// The first number JSON cannot hold (Infinity, NaN, or one beyond the range
// of a double, all of which JSON5 reads), as "{dotted path} is {value}".
template <class J>
std::optional<std::string> non_finite_number(const J& node, const std::string& path) {
  if (node.is_number_float() && !std::isfinite(node.template get<double>())) {
    const double value = node.template get<double>();
    return fmt::format("{} is {}", path.empty() ? "the value" : path,
                       std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
  }
  if (node.is_object()) {
    for (const auto& [key, child] : node.items()) {
      if (auto found = non_finite_number(child, path.empty() ? key : path + "." + key)) return found;
    }
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      if (auto found = non_finite_number(node[i], fmt::format("{}[{}]", path, i))) return found;
    }
  }
  return std::nullopt;
}

// A file written from what was read: such a number would come back as null,
// the user's value lost without a word, so the write fails instead.
template <class J>
Result<std::string> dump_for_file(const J& value) {
  if (std::optional<std::string> found = non_finite_number(value, ""))
    return Err(fmt::format("{}, which JSON cannot hold", *found));
  return dump(value, 2);
}

}  // namespace

std::string json_error_text(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string json_depth_error_text(std::size_t max_depth) {
  return fmt::format("nesting deeper than {} levels", max_depth);
}

Result<void> check_json_size(std::string_view text, const JsonLimits& limits) {
  if (text.size() <= limits.max_bytes) return {};
  return Err(fmt::format("text of {} bytes exceeds the limit of {} bytes", text.size(), limits.max_bytes));
}

// Counts brackets outside strings. Up to the first syntax fault a parser sees
// the same strings and brackets, so it can never get deeper than this scan.
Result<void> check_json_limits(std::string_view text, const JsonLimits& limits) {
  if (Result<void> size = check_json_size(text, limits); !size) return size;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t depth = 0;
  for (const char* p = begin; p < end;) {
    const char c = *p++;
    if (c == '"') {
      p = skip_string(p, end);
    } else if (c == '[' || c == '{') {
      if (++depth > limits.max_depth)
        return Err(fmt::format("{} at {}", json_depth_error_text(limits.max_depth),
                               line_column_text(text, static_cast<std::size_t>(p - 1 - begin))));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

Result<json> parse_json_strict(std::string_view text,
                               std::initializer_list<std::string_view> guarded_keys,
                               const JsonLimits& limits) {
  std::vector<std::string_view> guarded(guarded_keys);
  return parse_json_refusing_repeats(
      text,
      [&](const JsonPlace& place, std::string_view key) {
        return place.empty() && std::find(guarded.begin(), guarded.end(), key) != guarded.end();
      },
      limits);
}

Result<json> parse_json_refusing_repeats(std::string_view text, const RepeatedKeyRule& refuse,
                                         const JsonLimits& limits) {
  if (Result<void> within = check_json_limits(text, limits); !within) return Err(within.error());
  GuardedKeysBuilder builder{refuse};
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Err(json_error_text(e));
  }
  if (!ok) return Err(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.root());
}

namespace {

// Objects with sorted keys, or in the order the text has them.
template <typename Json>
Result<Json> parse_within(std::string_view text, const JsonLimits& limits) {
  if (Result<void> within = check_json_limits(text, limits); !within) return Err(within.error());
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Err(json_error_text(e));
  }
}

}  // namespace

Result<json> parse_json(std::string_view text, const JsonLimits& limits) { return parse_within<json>(text, limits); }

Result<ordered_json> parse_ordered_json(std::string_view text, const JsonLimits& limits) {
  return parse_within<ordered_json>(text, limits);
}

Result<std::string> to_pretty_json(const json& value) { return dump_for_file(value); }
Result<std::string> to_pretty_json(const ordered_json& value) { return dump_for_file(value); }
Result<std::string> to_compact_json(const json& value) { return dump(value, -1); }
Result<std::string> to_compact_json(const ordered_json& value) { return dump(value, -1); }

std::string quoted_json_text(std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '"' || c == '\\' || c < 0x20;
  });
  if (!plain || !is_valid_utf8(text)) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

const json* find_json_path(const json& root, std::initializer_list<std::string_view> path) {
  const json* node = &root;
  for (std::string_view key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

json* find_json_path(json& root, std::initializer_list<std::string_view> path) {
  return const_cast<json*>(find_json_path(std::as_const(root), path));
}

json* make_json_object_path(json& root, std::initializer_list<std::string_view> path) {
  json* node = &root;
  if (!node->is_object()) return nullptr;
  for (std::string_view key : path) {
    auto it = node->find(key);
    node = it == node->end() ? &((*node)[std::string(key)] = json::object()) : &*it;
    // A null holds no setting of the user's: it is the same as no key.
    if (node->is_null()) *node = json::object();
    if (!node->is_object()) return nullptr;
  }
  return node;
}

const std::string* find_json_text(const json& root, std::initializer_list<std::string_view> path) {
  const json* node = find_json_path(root, path);
  return node != nullptr && node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

}  // namespace mossling
