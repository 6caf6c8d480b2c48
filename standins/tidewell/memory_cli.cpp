// tidewell memory search <query> [--json] [--max-results <n>]
//
// A plain word search over the default workspace's MEMORY.md and
// memory/*.md: every line holding the query (ASCII case ignored) is a hit,
// best first in file order, scores falling with the rank.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config_file.hpp"
#include "files.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// agents.defaults.workspace ("~/" meaning the home folder), else ~/.tidewell/workspace.
fs::path workspace_of(const fs::path& home) {
  auto config = load_config(home);
  if (config && config->is_object()) {
    const auto* defaults = config->contains("agents") && (*config)["agents"].is_object() &&
                                   (*config)["agents"].contains("defaults")
                               ? &(*config)["agents"]["defaults"]
                               : nullptr;
    if (defaults != nullptr && defaults->is_object() && defaults->contains("workspace") &&
        (*defaults)["workspace"].is_string()) {
      std::string dir = (*defaults)["workspace"].get<std::string>();
      if (dir.rfind("~/", 0) == 0) return home / dir.substr(2);
      return dir;
    }
  }
  return tidewell_home(home) / "workspace";
}

// MEMORY.md first, then memory/*.md by name.
std::vector<std::string> memory_files(const fs::path& workspace) {
  std::vector<std::string> files;
  std::error_code ec;
  if (fs::is_regular_file(workspace / "MEMORY.md", ec)) files.push_back("MEMORY.md");
  std::vector<std::string> notes;
  for (fs::directory_iterator it(workspace / "memory", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") notes.push_back("memory/" + it->path().filename().string());
  std::sort(notes.begin(), notes.end());
  files.insert(files.end(), notes.begin(), notes.end());
  return files;
}

nlohmann::json search(const fs::path& workspace, const std::string& query, size_t limit) {
  nlohmann::json hits = nlohmann::json::array();
  const std::string needle = lower_ascii(query);
  for (const std::string& file : memory_files(workspace)) {
    auto text = read_text(workspace / file);
    if (!text) continue;
    size_t number = 0, start = 0;
    while (start < text->size() && hits.size() < limit) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(start, end - start);
      ++number;
      start = end + 1;
      if (needle.empty() || lower_ascii(line).find(needle) == std::string::npos) continue;
      const double score = std::max(10.0, 90.0 - 5.0 * static_cast<double>(hits.size())) / 100.0;
      hits.push_back({{"path", file}, {"startLine", number}, {"endLine", number},
                      {"score", score}, {"snippet", line}});
    }
  }
  return hits;
}

int memory_search(const Args& args) {
  if (args.empty()) return err_line("error: memory search needs a query"), 1;
  if (long long pause = knob_int("TIDEWELL_FAKE_MEMORY_SEARCH_SLEEP_MS", 0); pause > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  if (long long code = knob_int("TIDEWELL_FAKE_MEMORY_SEARCH_EXIT", 0); code != 0) {
    err_line("Memory search failed: memory index is not ready");
    return static_cast<int>(code);
  }
  if (auto canned = knob("TIDEWELL_FAKE_MEMORY_SEARCH")) {
    auto text = read_text(*canned);
    if (!text) return err_line(text.error()), 1;
    write_fd(1, *text);
    return 0;
  }
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  std::string max = "10";
  flag_value(args, "--max-results", max);
  const size_t limit = static_cast<size_t>(std::max(0LL, std::atoll(max.c_str())));
  const nlohmann::json hits = search(workspace_of(*home), args[0], limit);
  if (has_flag(args, "--json")) {
    out_line(nlohmann::json{{"results", hits}}.dump());
    return 0;
  }
  if (hits.empty()) out_line("No matches.");
  for (const auto& hit : hits)
    out_line(fmt::format("{}:{}  {}", hit["path"].get<std::string>(), hit["startLine"].get<size_t>(),
                         hit["snippet"].get<std::string>()));
  return 0;
}

}  // namespace

int run_memory(const Args& args) {
  if (!args.empty() && args[0] == "search") return memory_search(Args(args.begin() + 1, args.end()));
  err_line("error: usage: tidewell memory search <query> [--json] [--max-results <n>]");
  return 1;
}

}  // namespace tidewell_standin
