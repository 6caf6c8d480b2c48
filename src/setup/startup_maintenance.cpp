#include "setup/startup_maintenance.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_path.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/os_error.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Far above the size of the reminders tool.
constexpr std::uint64_t kMaxToolBytes = 512 * 1024 * 1024;

// The whole file, or nothing when it cannot be read (or is no regular file:
// what a link in the gateway's bin folder leads to is never waited on nor
// read without end).
std::optional<std::string> read_whole(const fs::path& path) {
  Result<std::string> bytes = read_outside_file(path, kMaxToolBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

Result<void> install_tallyknot_from_bundle(const std::string& home,
                                           const std::optional<std::string>& runtimes) {
  if (!runtimes) return {};
  const fs::path source = fs::path(*runtimes) / "tallyknot" / "tallyknot";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return {};

  const fs::path bin_dir = fs::path(home) / ".tidewell" / "bin";
  std::error_code ec;
  fs::create_directories(bin_dir, ec);
  if (ec) return Err(fmt::format("Cannot create {}: {}", bin_dir.string(), error_text(ec)));

  const fs::path dest = bin_dir / "tallyknot";
  std::optional<std::string> shipped = read_whole(source);
  std::optional<std::string> installed = read_whole(dest);
  // Unchanged: leave the file alone, including any mode the user gave it.
  if (shipped && installed && *shipped == *installed) return {};

  fs::remove(dest, ec);
  fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return Err(fmt::format("Failed to copy {} -> {}: {}", source.string(), dest.string(),
                           error_text(ec)));
  if (::stat(dest.c_str(), &st) != 0)
    return Err(fmt::format("Failed to read metadata: {}", last_os_error_text()));
  fs::permissions(dest, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return Err(fmt::format("Failed to set permissions: {}", error_text(ec)));
  return {};
}

Result<void> install_tallyknot_from_bundle(const std::string& home) {
  return install_tallyknot_from_bundle(home, runtimes_dir());
}

void install_tallyknot_at_startup_with(const std::optional<std::string>& runtimes) {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) {
    report(fmt::format("Env::from_process at startup: {}", env.error()));
    return;
  }
  if (Result<void> copied = install_tallyknot_from_bundle(env->home, runtimes); !copied)
    report(fmt::format("install_tallyknot_from_bundle at startup: {}", copied.error()));
  // The PATH block is written even when the copy failed.
  ExportPathResult exported = export_tidewell_path_for(runtimes);
  if (!exported.success)
    report(fmt::format("export_tidewell_path_sync at startup: {}",
                       exported.error.value_or("<no error message>")));
}

void install_tallyknot_at_startup() { install_tallyknot_at_startup_with(runtimes_dir()); }

void remove_legacy_runtimes_at_startup(std::optional<std::string> home) {
  if (!home) return;
  const fs::path app_home = fs::path(*home) / ".mossling";
  std::error_code ec;
  for (const char* name : {"bun", "node", "git"}) {
    const fs::path path = app_home / name;
    // is_directory follows a link; remove_all then removes the link itself,
    // never what it points to.
    if (!fs::is_directory(path, ec)) continue;
    log_info("runtimes", fmt::format("init_runtimes_dir: removing legacy {}", path.string()));
    fs::remove_all(path, ec);
  }
  for (const char* name : {".runtimes-version", "bun-old", "bun-new", "node-old", "node-new",
                           "node-tmp", "git-old", "git-new"}) {
    const fs::path path = app_home / name;
    if (!fs::exists(path, ec)) continue;
    // A tree, or else a single file; failures are of no consequence.
    if (fs::remove_all(path, ec) == static_cast<std::uintmax_t>(-1) || ec) fs::remove(path, ec);
  }
}

}  // namespace mossling
