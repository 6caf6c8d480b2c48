#include "setup/startup_maintenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_path.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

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

// Copies left by a start killed half-way: regular files of the temporary
// name, untouched for a while (another start's copy is seconds old).
void remove_stale_copies(const fs::path& bin_dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(bin_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".tallyknot.") || name.size() != 17 || !entry.is_regular_file(ec) || entry.is_symlink(ec))
      continue;
    std::error_code unknown;
    const auto written = entry.last_write_time(unknown);
    if (!unknown && now - written > std::chrono::minutes(10)) fs::remove(entry.path(), ec);
  }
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

  // Copies a killed start left go at a later start, also one that finds the
  // program as it should be and copies nothing.
  remove_stale_copies(bin_dir);
  const fs::path dest = bin_dir / "tallyknot";
  std::optional<std::string> shipped = read_whole(source);
  std::optional<std::string> installed = read_whole(dest);
  // Unchanged: leave the file alone, including any mode the user gave it.
  if (shipped && installed && *shipped == *installed) return {};

  if (!shipped) return Err(fmt::format("Failed to copy {} -> {}: cannot read it", source.string(), dest.string()));
  // Written beside the old program and renamed over it: a link or hard link
  // there is replaced, never written through (also when the folder cannot be
  // written and nothing could be removed), and a start killed half-way leaves
  // the old program or the new one, never half of one (and a stray copy of
  // its own name, which a later start clears).
  // An empty folder there goes, as a removal would take it; a link is not followed.
  if (fs::is_directory(fs::symlink_status(dest, ec))) fs::remove(dest, ec);
  // A name of this start's own (two starts at once each write theirs), 0600
  // until it is whole.
  std::string temp = (bin_dir / ".tallyknot.XXXXXX").string();
  UniqueFd fd(::mkstemp(temp.data()));
  Result<void> copied = fd ? write_all(fd.get(), *shipped) : Result<void>(Err(last_os_error_text()));
  if (copied && (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0)) copied = Err(last_os_error_text());
  const bool made = fd.valid();
  fd.reset();
  if (copied && ::rename(temp.c_str(), dest.c_str()) != 0) copied = Err(last_os_error_text());
  if (!copied) {
    if (made) (void)::unlink(temp.c_str());
    return Err(fmt::format("Failed to copy {} -> {}: {}", source.string(), dest.string(), copied.error()));
  }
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
    // Failures are ignored, but told: the next start tries again.
    if (fs::remove_all(path, ec); ec)
      log_warn("runtimes", fmt::format("init_runtimes_dir: could not remove legacy {}: {}", path.string(), error_text(ec)));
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
