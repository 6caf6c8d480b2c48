/*
 * Resolves a setting's text in two steps, knobs file then environment, where a failure in the file
 * step (no file, unreadable, not a JSON object, null value) just falls through to the environment,
 * and accepts it as a number only when the whole text was consumed.
 */
#include "knobs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace account_standin {
namespace {

std::optional<std::string> env_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> knob_from_file(std::string_view name) {
  auto file = env_value("ACCOUNT_FAKE_KNOBS_FILE");
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(name));
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // Numbers and booleans become their JSON text, so 500 and "500" in the file read the same.
  return it->dump();
}

}  // namespace

std::optional<std::string> knob(std::string_view name) {
  if (auto v = knob_from_file(name); v && !v->empty()) return v;
  return env_value(std::string(name));
}

long long knob_int(std::string_view name, long long fallback) {
  auto v = knob(name);
  if (!v) return fallback;
  try {
    size_t used = 0;
    long long n = std::stoll(*v, &used);
    // "250ms" stops at used = 3 of 5 characters and yields the fallback, not 250.
    return used == v->size() ? n : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace account_standin
