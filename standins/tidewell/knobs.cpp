#include "knobs.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tidewell_standin {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {

std::optional<std::string> knob_from_file(std::string_view name) {
  auto file = env_value("TIDEWELL_FAKE_KNOBS_FILE");
  if (!file || file->empty()) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(name));
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::mutex g_override_mu;
std::map<std::string, std::string, std::less<>> g_overrides;

std::optional<std::string> knob_override(std::string_view name) {
  std::lock_guard lock(g_override_mu);
  auto it = g_overrides.find(name);
  if (it == g_overrides.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void set_knob_override(std::string_view name, std::optional<std::string> value) {
  std::lock_guard lock(g_override_mu);
  if (value) {
    g_overrides[std::string(name)] = std::move(*value);
  } else if (auto it = g_overrides.find(name); it != g_overrides.end()) {
    g_overrides.erase(it);
  }
}

std::optional<std::string> knob(std::string_view name) {
  if (auto v = knob_override(name); v && !v->empty()) return v;
  if (auto v = knob_from_file(name); v && !v->empty()) return v;
  auto v = env_value(std::string(name).c_str());
  if (v && !v->empty()) return v;
  return std::nullopt;
}

long long knob_int(std::string_view name, long long fallback) {
  auto v = knob(name);
  if (!v) return fallback;
  try {
    size_t used = 0;
    long long n = std::stoll(*v, &used);
    return used == v->size() ? n : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

bool knob_flag(std::string_view name) {
  auto v = knob(name);
  return v && (*v == "1" || *v == "true" || *v == "yes");
}

std::string unescape_knob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c; break;
    }
  }
  return out;
}

Result<fs::path> home_dir() {
  auto home = env_value("HOME");
  if (!home || home->empty()) return Err("HOME not set");
  return fs::path(*home);
}

fs::path tidewell_home(const fs::path& home) { return home / ".tidewell"; }
fs::path config_path(const fs::path& home) { return tidewell_home(home) / "tidewell.json"; }

std::string trim(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

fs::path resolve_state_dir(const fs::path& home, const std::optional<std::string>& override_dir) {
  if (override_dir) {
    std::string t = trim(*override_dir);
    if (!t.empty()) {
      if (t == "~") return home;
      if (t.rfind("~/", 0) == 0) {
        auto rest = t.find_first_not_of('~');
        rest = t.find_first_not_of('/', rest);
        return rest == std::string::npos ? home : home / t.substr(rest);
      }
      if (t[0] == '~') {
        auto rest = t.find_first_not_of('/', 1);
        return rest == std::string::npos ? home : home / t.substr(rest);
      }
      return fs::path(t);
    }
  }
  return tidewell_home(home);
}

fs::path state_dir(const fs::path& home) {
  return resolve_state_dir(home, env_value("TIDEWELL_STATE_DIR"));
}

fs::path agent_sessions_dir(const fs::path& state, std::string_view agent_id) {
  return state / "agents" / std::string(agent_id) / "sessions";
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::tm utc_tm(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}
}  // namespace

std::string iso_utc_ms(std::int64_t ms) {
  std::tm tm = utc_tm(ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

std::string iso_utc_seconds(std::int64_t ms) {
  std::tm tm = utc_tm(ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string random_uuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  std::string h = fmt::format("{:016x}{:016x}", hi, lo);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

}  // namespace tidewell_standin
