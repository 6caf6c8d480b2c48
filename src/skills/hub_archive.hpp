#pragma once
// Unpacking the skill snapshot (a gzip-compressed tar whose one top-level
// folder holds the hub) into a folder of our own. The archive comes from the
// network, so it is read member by member and only what a skill hub is made
// of reaches the disk:
// - regular files and folders; links (symbolic and hard), named pipes,
//   devices, sockets and sparse members are passed over with a WARN line, so
//   nothing in the hub can point outside it or block a reader;
// - names are taken below the top-level folder; a name that is absolute or
//   holds ".." is passed over;
// - owners are never restored, and files get 0777 or 0666 (by their
//   execute bits) less the file-creation mask;
// - the decompressed bytes of every member (written, passed over or beside
//   the top-level folder alike), the number of members and the time are
//   capped, and each is checked as the data comes: the first limit broken
//   ends the unpacking with an error;
// - a file is always created anew, never opened where something stands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace mossling {

struct HubArchiveLimits {
  // All members' contents together.
  std::uint64_t max_unpacked_bytes = 0;
  std::uint64_t max_members = 0;
  std::chrono::steady_clock::time_point deadline;
};

struct HubArchiveContents {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t passed_over = 0;
};

// Unpacks `archive` into `dest` (an existing, empty folder). Errors: "the
// snapshot unpacks to more than {}", "the snapshot holds more than {}
// members", "unpacking the snapshot took longer than {}", "the snapshot is
// not a readable archive: {}", "cannot write {}: {}".
Result<HubArchiveContents> unpack_hub_archive(const std::filesystem::path& archive,
                                              const std::filesystem::path& dest,
                                              const HubArchiveLimits& limits);

}  // namespace mossling
