#pragma once
// Things that are not an ordinary file of ours, put where a program reads or
// writes one, and a way to tell afterwards whether they are still exactly
// what they were.
#include <filesystem>
#include <string>
#include <string_view>

namespace mossling::test {

enum class Special {
  named_pipe,
  char_device,   // made with mknod in the test's own folder, never a link to the real /dev
  folder,
  socket,
  outside_file,  // an ordinary file of someone else's
};

std::string_view special_name(Special kind);

// Makes `kind` at `path` (its folder is created; anything there is removed
// first). False when the system does not let us make it (a device without the
// right to mknod, or on a file system without devices); the caller skips that
// case.
bool make_special(const std::filesystem::path& path, Special kind);

// What is at `path` (not following a final link): its type, inode, device
// numbers, and content or entries. Equal fingerprints mean nothing replaced it
// or wrote into it.
std::string fingerprint(const std::filesystem::path& path);

// Tells whether anyone opened `path` (a named pipe or a device: opening one
// has effects of its own, even when nothing is read or written) after it was
// made.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool opened() const;

 private:
  int fd_ = -1;
  bool watching_ = false;
};

}  // namespace mossling::test
