#include "setup/memory_stats.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/outside_file.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "gateway/tidewell_config.hpp"
#include "setup/agents.hpp"
#include "setup/memory_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// The part of a file name after its last ".", unless that dot begins the
// name (".md" has none); `stem` gets the part before it.
std::string_view extension_of(std::string_view name, std::string_view* stem = nullptr) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  if (stem != nullptr) *stem = name.substr(0, dot);
  return name.substr(dot + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD" at the start of a file stem.
bool starts_with_date(std::string_view stem) {
  static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9};
  if (stem.size() < 10) return false;
  for (std::size_t i : kDigits)
    if (!is_digit(stem[i])) return false;
  return stem[4] == '-' && stem[7] == '-';
}

// The most of a note whose lines are counted: the bound of the agents'
// workspace documents.
constexpr std::uint64_t kMaxCountedNoteBytes = kMaxProfileDocumentBytes;

struct TextFileFigures {
  std::optional<std::uint64_t> bytes;  // when its metadata could be read
  std::optional<std::uint64_t> lines;  // when it could be read as UTF-8
};

// One file's size and lines, read as it goes (nothing of it needs to stay).
// Lines as a line reader yields them: a final line feed starts no new line. A
// named pipe or a device has a size but no lines, and so has a note over
// kMaxCountedNoteBytes.
TextFileFigures text_file_figures(const fs::path& path) {
  TextFileFigures figures;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) figures.bytes = static_cast<std::uint64_t>(st.st_size);
  Result<UniqueFd> fd = open_outside_file(path);
  if (!fd) return figures;
  // The count runs on the window's thread: a note larger than any document an
  // agent keeps is counted by its size only (a sparse 2 GB note would hold the
  // window for a second).
  std::uint64_t left = kMaxCountedNoteBytes;
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > left) return figures;
  Utf8Check utf8;
  std::uint64_t feeds = 0;
  char last = '\n';
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return figures;
    }
    const std::string_view piece(block, static_cast<std::size_t>(n));
    if (piece.size() > left) return figures;  // it grew past the bound meanwhile
    left -= piece.size();
    utf8.feed(piece);
    feeds += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
    last = piece.back();
  }
  if (utf8.valid()) figures.lines = feeds + (last == '\n' ? 0 : 1);
  return figures;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The regular (non-folder) entries of a folder whose extension is `ext`;
// a folder that cannot be listed has none.
template <class Visit>
void for_each_file_with_extension(const fs::path& dir, std::string_view ext, Visit visit) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().string();
    std::string_view stem;
    if (extension_of(name, &stem) == ext) visit(it->path(), stem);
  }
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void count_memory_folder(const fs::path& dir, MemoryStats& stats) {
  if (!is_folder(dir)) return;
  for_each_file_with_extension(dir, "md", [&](const fs::path& path, std::string_view stem) {
    if (starts_with_date(stem)) {
      ++stats.daily_files;
      const std::string date(stem.substr(0, 10));
      if (stats.oldest_date.empty() || date < stats.oldest_date) stats.oldest_date = date;
      if (stats.newest_date.empty() || date > stats.newest_date) stats.newest_date = date;
    } else {
      ++stats.other_files;
    }
    TextFileFigures figures = text_file_figures(path);
    stats.total_bytes += figures.bytes.value_or(0);
    stats.total_lines += figures.lines.value_or(0);
  });
}

void count_memory_md(const fs::path& path, MemoryStats& stats) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  stats.memory_md_exists = true;
  TextFileFigures figures = text_file_figures(path);
  stats.memory_md_bytes = figures.bytes.value_or(0);
  stats.memory_md_lines = figures.lines.value_or(0);
}

void count_transcripts(const fs::path& agents, MemoryStats& stats) {
  if (!is_folder(agents)) return;
  std::error_code ec;
  for (fs::directory_iterator it(agents, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path sessions = it->path() / "sessions";
    if (!is_folder(sessions)) continue;
    for_each_file_with_extension(sessions, "jsonl", [&](const fs::path& path, std::string_view) {
      ++stats.session_count;
      stats.session_bytes += file_size_or_zero(path);
    });
  }
}

void count_search_index(const fs::path& dir, MemoryStats& stats) {
  if (!is_folder(dir)) return;
  for_each_file_with_extension(dir, "sqlite", [&](const fs::path& path, std::string_view) {
    stats.sqlite_bytes += file_size_or_zero(path);
  });
}

}  // namespace

Result<std::string> memory_workspace(std::string_view home, std::string_view state_dir) {
  const std::string fallback = fmt::format("{}/workspace", state_dir);
  Result<std::string> text = read_text_file(fs::path(state_dir) / "tidewell.json");
  if (!text) return fallback;
  Result<json> root = parse_json5(*text);
  if (!root) return fallback;
  const json* defaults = find_json_path(*root, {"agents", "defaults"});
  const bool from_defaults = defaults != nullptr && defaults->is_object() && defaults->contains("workspace");
  const json* configured = from_defaults ? &defaults->at("workspace") : find_json_path(*root, {"agent", "workspace"});
  if (configured == nullptr || !configured->is_string()) return fallback;
  // A name with a NUL would be read only up to it: another folder than the one
  // written. Refused, as the agents' own readers refuse it, rather than
  // counting some other folder's notes.
  const char* key = from_defaults ? "agents.defaults.workspace" : "agent.workspace";
  if (configured->get_ref<const std::string&>().find('\0') != std::string::npos)
    return Err(fmt::format("The default workspace has a NUL character in {}", key));
  // An empty one names no folder: refused as the agents' readers and writers
  // refuse it, rather than counting the default folder's notes as its own.
  if (configured->get_ref<const std::string&>().empty())
    return Err(fmt::format("The default workspace in {} is empty", key));
  std::string path = configured->get<std::string>();
  if (path == "~") path = std::string(home);
  else if (path.starts_with("~/")) path = fmt::format("{}/{}", home, path.substr(2));
  return is_folder(path) ? path : fallback;
}

Result<MemoryStats> collect_memory_stats(std::string_view home, std::string_view state_dir) {
  MemoryStats stats;
  Result<std::string> workspace_path = memory_workspace(home, state_dir);
  if (!workspace_path) return Err(workspace_path.error());
  stats.workspace_path = std::move(*workspace_path);
  const fs::path workspace(stats.workspace_path);
  count_memory_folder(workspace / "memory", stats);
  count_memory_md(workspace / "MEMORY.md", stats);
  count_transcripts(fs::path(state_dir) / "agents", stats);
  count_search_index(fs::path(state_dir) / "memory", stats);
  return stats;
}

json memory_stats_json(const MemoryStats& s) {
  return {{"dailyFiles", s.daily_files},         {"memoryMdBytes", s.memory_md_bytes},
          {"memoryMdExists", s.memory_md_exists}, {"memoryMdLines", s.memory_md_lines},
          {"newestDate", s.newest_date},          {"oldestDate", s.oldest_date},
          {"otherFiles", s.other_files},          {"sessionBytes", s.session_bytes},
          {"sessionCount", s.session_count},      {"sqliteBytes", s.sqlite_bytes},
          {"totalBytes", s.total_bytes},          {"totalLines", s.total_lines},
          {"workspacePath", s.workspace_path}};
}

CommandResult get_memory_stats() {
  CommandResult r{"get_memory_stats", "", 1};
  std::optional<std::string> home = home_text();
  if (!home) {
    r.output = "HOME not set";
    return r;
  }
  Result<MemoryStats> stats = collect_memory_stats(*home, memory_state_dir(*home));
  if (!stats) {
    r.output = stats.error();
    return r;
  }
  Result<std::string> text = to_compact_json(memory_stats_json(*stats));
  // Only a folder name that is not UTF-8 can fail here.
  r.output = text ? std::move(text).value() : text.error();
  r.exit_code = text ? 0 : 1;
  return r;
}

namespace commands {
Result<ordered_json> get_memory_stats(CommandContext&) {
  return command_result_json(mossling::get_memory_stats());
}
}  // namespace commands

}  // namespace mossling
