#include "desktop/open_links.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/env.hpp"
#include "core/timing.hpp"
#include "core/utf8.hpp"
#include "desktop/open_target.hpp"
#include "desktop/program_run.hpp"

namespace mossling {
namespace {

std::string open_path_line(std::string_view path) {
  return fmt::format("open \"{}\"", replace_text(path, '"', "\\\""));
}

// "./" before a relative path; an absolute or empty one as it is.
std::string relative_as_path(const std::string& path) {
  if (path.empty() || path.starts_with('/')) return path;
  return "./" + path;
}

// The opener's answer: its output and exit code once it ended, nothing more
// to say (0) while it still runs as the viewer or browser it started.
std::string output_of(const DetachedRun& run) { return utf8_lossy(run.out) + utf8_lossy(run.err); }

}  // namespace

bool is_web_url(std::string_view url) {
  const std::string lower = ascii_lower(url);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

CommandResult open_path(std::string_view raw_path) {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return {"open_path", fmt::format("Env error: {}", env.error()), 1};
  const std::string expanded = expand_home(raw_path, utf8_lossy(env->home));
  Result<std::string> target = path_to_open(expanded);
  if (!target) return {open_path_line(expanded), target.error(), 1};
  // A relative name goes as "./name": the opener reads "a:b.txt" as a URL of
  // the scheme "a" and "-n.txt" as an option, never as the file they name.
  const std::string argument = relative_as_path(*target);
  std::string line = open_path_line(argument);
  if (std::optional<std::string> refusal = refuse_to_open(*target)) return {std::move(line), *refusal, 1};

  DetachedRun run = start_detached({kOpener, argument}, timing().open_path_limit);
  switch (run.outcome) {
    case DetachedRun::Outcome::spawn_failed:
      return {std::move(line), fmt::format("Failed to spawn: {}", run.error), 1};
    case DetachedRun::Outcome::wait_failed:
      return {std::move(line), fmt::format("Wait error: {}", run.error), 1};
    case DetachedRun::Outcome::still_running:
      return {std::move(line), output_of(run), 0};
    case DetachedRun::Outcome::exited:
      break;
  }
  return {std::move(line), output_of(run), run.status->exit_code_or_one()};
}

CommandResult open_external_url(std::string_view url) {
  if (!is_web_url(url)) return {"open <url>", "Only http/https URLs are allowed.", 1};
  std::string command = fmt::format("open {}", url);
  DetachedRun run = start_detached({kOpener, std::string(url)}, timing().open_external_url_limit);
  switch (run.outcome) {
    case DetachedRun::Outcome::spawn_failed:
    case DetachedRun::Outcome::wait_failed:
      return {std::move(command), fmt::format("Failed to open URL: {}", run.error), 1};
    case DetachedRun::Outcome::still_running:
      return {std::move(command), output_of(run), 0};
    case DetachedRun::Outcome::exited:
      break;
  }
  return {std::move(command), output_of(run), exit_code_or_minus_one(*run.status)};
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
