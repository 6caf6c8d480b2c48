#pragma once
// The runtimes folder shipped with the application (git, node, bun, gog,
// python, uv, tallyknot) and the process-wide slot that remembers it.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mossling {

// A text that is set at most once; a second set keeps the first value.
// Readers need no lock: whoever sees it set sees all of it.
class SetOnceText {
 public:
  SetOnceText() = default;
  SetOnceText(const SetOnceText&) = delete;
  SetOnceText& operator=(const SetOnceText&) = delete;
  ~SetOnceText();

  bool set(std::string value);  // false when it was set already
  std::optional<std::string> get() const;

 private:
  std::atomic<const std::string*> value_{nullptr};
};

// The process-wide runtimes slot, filled by start-up.
SetOnceText& runtimes_dir_slot();

// The runtimes folder as text, or nothing when start-up found none.
std::optional<std::string> runtimes_dir();

// MOSSLING_RESOURCES_DIR when set (and not empty), else
// <executable's folder>/../share/mossling.
Result<std::filesystem::path> resource_dir();

// {resource_dir}/runtimes when that is a folder (symbolic links followed);
// logs what it found under the service word "runtimes".
Result<std::filesystem::path> resolve_runtimes_dir(const Result<std::filesystem::path>& resources);

// Resolves the runtimes folder and fills `slot` with it, logging either way.
void init_runtimes_dir(const Result<std::filesystem::path>& resources, SetOnceText& slot);

}  // namespace mossling
