/*
 * Finds the folder of bundled runtimes and publishes its path as text that is set once.
 * init_runtimes_dir has resolve_runtimes_dir check the given resource folder and stores the answer
 * in the slot it was handed. runtimes_dir reads the process-wide slot, so it gives nothing until
 * that one is filled.
 */
#include "app/runtimes_dir.hpp"

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"

namespace mossling {

namespace fs = std::filesystem;

SetOnceText::~SetOnceText() { delete value_.load(); }

bool SetOnceText::set(std::string value) {
  auto* fresh = new std::string(std::move(value));
  const std::string* expected = nullptr;
  // Release publishes the finished string to the acquire load in get(). When another value got in
  // first, `fresh` was never shared and is still ours to delete.
  if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::optional<std::string> SetOnceText::get() const {
  const std::string* v = value_.load(std::memory_order_acquire);
  if (v == nullptr) return std::nullopt;
  return *v;
}

SetOnceText& runtimes_dir_slot() {
  static SetOnceText* slot = new SetOnceText;  // readers may run during exit
  return *slot;
}

std::optional<std::string> runtimes_dir() { return runtimes_dir_slot().get(); }

Result<fs::path> resource_dir() {
  std::optional<std::string> set = env_text("MOSSLING_RESOURCES_DIR");
  if (set && !set->empty()) return fs::path(*set);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(fmt::format("cannot find the executable: {}", os_error_text(ec.value())));
  // An executable at /opt/m/bin/app gives /opt/m/share/mossling; the ".." is folded as text,
  // without asking the disk.
  return (exe.parent_path() / ".." / "share" / "mossling").lexically_normal();
}

Result<fs::path> resolve_runtimes_dir(const Result<fs::path>& resources) {
  if (resources) {
    fs::path runtimes = *resources / "runtimes";
    std::error_code ec;
    // With `ec` a failed lookup counts as false instead of throwing.
    if (fs::is_directory(runtimes, ec)) {
      log_info("runtimes", fmt::format("resolve_runtimes_dir: resource_dir={}", runtimes.string()));
      return runtimes;
    }
  }
  log_error("runtimes", "resolve_runtimes_dir: cannot locate runtimes/ directory");
  return Err("Cannot locate runtimes/ directory");
}

void init_runtimes_dir(const Result<fs::path>& resources, SetOnceText& slot) {
  Result<fs::path> runtimes = resolve_runtimes_dir(resources);
  if (!runtimes) {
    log_warn("runtimes", fmt::format("init_runtimes_dir: {}", runtimes.error()));
    // The slot is left as it was.
    return;
  }
  std::string text = utf8_lossy(runtimes->string());
  log_info("runtimes", fmt::format("init_runtimes_dir: resolved to {}", text));
  slot.set(std::move(text));
}

}  // namespace mossling
