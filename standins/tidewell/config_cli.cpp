// tidewell config get <key> / config set <key> <value>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config_file.hpp"
#include "files.hpp"
#include "json5_reader.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

// Dot path segments; an empty key or an empty segment is invalid.
bool split_key(const std::string& key, std::vector<std::string>& parts) {
  // "a.b" gives "a" and "b". "a..b" fails at its second segment and "a." at the empty text after
  // the dot; on failure `parts` keeps the segments read so far, so callers must not use it.
  if (key.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (parts.back().empty()) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Walks one segment per level and returns a pointer into `root`, valid while that tree lives
// unchanged, or null when the path leads nowhere. In an object "0" is an ordinary key; in an array
// a segment of digits is an index, so "list.0" reads the first element. set_config_path has no
// such index form.
const nlohmann::json* lookup(const nlohmann::json& root, const std::vector<std::string>& parts) {
  const nlohmann::json* cur = &root;
  for (const auto& p : parts) {
    if (cur->is_object()) {
      auto it = cur->find(p);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array() && p.find_first_not_of("0123456789") == std::string::npos) {
      size_t i = std::stoul(p);
      if (i >= cur->size()) return nullptr;
      cur = &(*cur)[i];
    } else {
      return nullptr;
    }
  }
  return cur;
}

std::string render(const nlohmann::json& v) {
  // A string is printed bare, without JSON quotes or escapes, so a shell caller gets the text
  // itself.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() || v.is_array()) return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return v.dump();
}

// JSON5 when it reads as a finite value, else the text itself.
nlohmann::json parse_value(const std::string& text) {
  auto v = parse_json5(text);
  if (!v) return text;
  // nlohmann writes a non-finite number as null, so storing Infinity as a number would lose it; as
  // text it survives the round trip through the file.
  if (v->is_number_float() && !std::isfinite(v->get<double>())) return text;
  return std::move(*v);
}

int config_get(const std::string& key) {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  std::vector<std::string> parts;
  if (!split_key(key, parts)) return err_line(fmt::format("Invalid config key: {}", key)), 1;
  auto doc = load_config(*home);
  if (!doc) return err_line(doc.error()), 1;
  const nlohmann::json* v = lookup(*doc, parts);
  if (v == nullptr) return err_line(fmt::format("Config path not found: {}", key)), 1;
  out_line(render(*v));
  return 0;
}

// Sets `code` to the forced exit status and answers whether it applies to this call. Without the
// _IF knob every set fails; with it, just those whose "key value" text contains the knob's text,
// so "a.b 1" matches key a.b with value 1 and also with 10.
bool forced_set_failure(const std::string& key, const std::string& value, int& code) {
  code = static_cast<int>(knob_int("TIDEWELL_FAKE_CONFIG_SET_EXIT", 0));
  if (code == 0) return false;
  auto only = knob("TIDEWELL_FAKE_CONFIG_SET_EXIT_IF");
  return !only || (key + " " + value).find(*only) != std::string::npos;
}

// A test holds `config set` while the named file exists (a minute at most),
// to stop the program while its set-up waits there; a held command then
// fails without changing anything, as one the program's end cut off.
bool held_config_set() {
  std::optional<std::string> hold = knob("TIDEWELL_FAKE_CONFIG_SET_HOLD");
  if (!hold || !std::filesystem::exists(*hold)) return false;
  for (int waited = 0; waited < 600 && std::filesystem::exists(*hold); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // True even if the file went away during the wait: once held, the command has to fail.
  return true;
}

int config_set(const std::string& key, const std::string& value) {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  // The hold comes before the key check and the edit, so no config lock is taken while waiting and
  // other commands can still change the file.
  if (held_config_set()) return err_line(fmt::format("Error: {} was not updated (held)", key)), 1;
  std::vector<std::string> parts;
  if (!split_key(key, parts)) return err_line(fmt::format("Invalid config key: {}", key)), 1;
  if (int code = 0; forced_set_failure(key, value, code)) {
    err_line(fmt::format("Error: failed to update {} (forced by TIDEWELL_FAKE_CONFIG_SET_EXIT)", key));
    return code;
  }
  auto r = edit_config(*home, [&](nlohmann::json& doc) -> Result<bool> {
    // A failed path change becomes the callback's error, which makes edit_config drop the tree
    // instead of writing it.
    if (auto set = set_config_path(doc, parts, parse_value(value)); !set) return Err(set.error());
    return true;
  });
  if (!r) return err_line(r.error()), 1;
  out_line(fmt::format("Updated {}.", key));
  return 0;
}

}  // namespace

// The word counts must match exactly, so a value with spaces has to arrive as one quoted argument.
int run_config(const Args& args) {
  if (args.size() == 2 && args[0] == "get") return config_get(args[1]);
  if (args.size() == 3 && args[0] == "set") return config_set(args[1], args[2]);
  err_line("Usage: tidewell config get <key> | tidewell config set <key> <value>");
  return 1;
}

}  // namespace tidewell_standin
