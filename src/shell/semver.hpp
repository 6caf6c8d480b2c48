#pragma once
// Version numbers of the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], ordered
// as semantic versioning orders them (build metadata is ignored).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mossling {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

Result<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 as a is lower than, equal to or higher than b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace mossling
