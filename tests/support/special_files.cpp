/*
 * Puts an object of a chosen kind at a path, describes what stands at a path, and tells whether it
 * was opened. A test calls make_special first and skips the case on false, then takes a
 * fingerprint and sets an OpenWatch, runs the code under test, and compares. Fingerprinting a
 * pipe, device or socket uses lstat alone, so it does not set off the watch; a regular file or a
 * folder is opened to read its content or entries, and so does set it off.
 */
#include "support/special_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

bool make_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the zero byte that addr{} supplies: where sun_path holds 108
  // bytes, a path of 107 fits and one of 108 is refused.
  if (path.native().size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);  // the socket file stays; nobody listens on it
  return bound;
}

// The numbers of a zero device: reads give zeros, writes vanish. One that
// cannot be opened (a file system mounted without devices) counts as not made.
bool make_device(const fs::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(path.c_str());
    return false;
  }
  ::close(fd);
  return true;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string_view special_name(Special kind) {
  switch (kind) {
    case Special::named_pipe: return "a named pipe";
    case Special::char_device: return "a character device";
    case Special::folder: return "a folder";
    case Special::socket: return "a socket";
    case Special::outside_file: return "an outside file";
  }
  return "?";
}

bool make_special(const fs::path& path, Special kind) {
  fs::create_directories(path.parent_path());
  // mkfifo, mknod and bind all fail on a name that exists, and create_directory returns false for
  // a folder already there, so the path is cleared first.
  fs::remove_all(path);
  switch (kind) {
    case Special::named_pipe: return ::mkfifo(path.c_str(), 0600) == 0;
    case Special::char_device: return make_device(path);
    case Special::folder: return fs::create_directory(path);
    case Special::socket: return make_socket(path);
    case Special::outside_file: {
      std::ofstream(path, std::ios::binary) << "someone else's file\n";
      // The stream does not throw when it cannot write, so the result is taken from what is now at
      // the path.
      return fs::is_regular_file(path);
    }
  }
  return false;
}

std::string fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = fmt::format("mode={:o} ino={} rdev={}:{}", st.st_mode, st.st_ino,
                                 major(st.st_rdev), minor(st.st_rdev));
  if (S_ISREG(st.st_mode)) text += " content=" + content_of(path);
  if (S_ISLNK(st.st_mode)) text += " to=" + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) {
    // A directory iterator has no fixed order; the sorted set gives equal text for equal entries.
    // Only names are recorded, not what the entries hold.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    for (const std::string& name : names) text += " entry=" + name;
  }
  return text;
}

OpenWatch::OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenWatch::opened() const {
  // The buffer has room for one event with the longest name, as a read into a smaller one could
  // fail. The descriptor does not block, so with nothing queued the read returns -1 at once and
  // the answer is false. Reading takes events off the queue, so a second call may not report the
  // same opening again.
  alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
  return watching_ && ::read(fd_, event, sizeof event) > 0;
}

}  // namespace mossling::test
