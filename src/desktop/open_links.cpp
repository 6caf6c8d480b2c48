#include "desktop/open_links.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/ascii.hpp"
#include "core/env.hpp"
#include "core/timing.hpp"
#include "core/utf8.hpp"
#include "desktop/program_run.hpp"

namespace mossling {
namespace {

// Types a desktop runs instead of showing.
bool has_launcher_extension(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 4> kLaunchers = {".desktop", ".sh", ".command", ".app"};
  std::string name = path.filename().string();
  // "x.app/" names the bundle folder itself.
  if (name.empty()) name = path.parent_path().filename().string();
  const std::string ext = ascii_lower(std::filesystem::path(name).extension().string());
  return std::find(kLaunchers.begin(), kLaunchers.end(), ext) != kLaunchers.end();
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string open_path_line(std::string_view path) {
  return fmt::format("open \"{}\"", replace_text(path, '"', "\\\""));
}

}  // namespace

std::string expand_home(std::string_view path, std::string_view home) {
  if (path == "~" || path.starts_with("~/")) return std::string(home) + std::string(path.substr(1));
  return std::string(path);
}

std::optional<std::string> refuse_to_open(std::string_view path) {
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::string("Refused to open a path holding a line break or NUL character.");
  const std::string text(path);
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(text, ec);
  const bool launcher = has_launcher_extension(text) || (!ec && has_launcher_extension(target));
  if (launcher || is_executable_file(text)) return fmt::format("Refused to open {}: opening it could run it.", text);
  return std::nullopt;
}

bool is_web_url(std::string_view url) {
  const std::string lower = ascii_lower(url);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

CommandResult open_path(std::string_view raw_path) {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return {"open_path", fmt::format("Env error: {}", env.error()), 1};
  const std::string path = expand_home(raw_path, utf8_lossy(env->home));
  std::string line = open_path_line(path);
  if (std::optional<std::string> refusal = refuse_to_open(path)) return {std::move(line), *refusal, 1};

  // A leading "-" would read as an option of the opener.
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  ProgramRun run = run_program({kOpener, argument}, timing().open_path_limit);
  switch (run.outcome) {
    case ProgramRun::Outcome::spawn_failed:
      return {std::move(line), fmt::format("Failed to spawn: {}", run.error), 1};
    case ProgramRun::Outcome::wait_failed:
      return {std::move(line), fmt::format("Wait error: {}", run.error), 1};
    case ProgramRun::Outcome::timed_out:
      return {std::move(line), "Timed out", 1};
    case ProgramRun::Outcome::exited:
      break;
  }
  return {std::move(line), utf8_lossy(run.out) + utf8_lossy(run.err), run.status->exit_code_or_one()};
}

CommandResult open_external_url(std::string_view url) {
  if (!is_web_url(url)) return {"open <url>", "Only http/https URLs are allowed.", 1};
  std::string command = fmt::format("open {}", url);
  ProgramRun run = run_program({kOpener, std::string(url)});
  if (run.outcome != ProgramRun::Outcome::exited)
    return {std::move(command), fmt::format("Failed to open URL: {}", run.error), 1};
  return {std::move(command), utf8_lossy(run.out) + utf8_lossy(run.err), exit_code_or_minus_one(*run.status)};
}

namespace commands {

Result<ordered_json> open_path(CommandContext& ctx) {
  return command_result_json(mossling::open_path(ctx.text("path")));
}

Result<ordered_json> open_external_url(CommandContext& ctx) {
  return command_result_json(mossling::open_external_url(ctx.text("url")));
}

}  // namespace commands

}  // namespace mossling
