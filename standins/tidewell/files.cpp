/*
 * Reads whole files, and replaces or appends to them through raw descriptors. A JSON write is
 * turned into text first and then handed to the atomic writer, which fills a temporary file and
 * renames it over the target; a knob swaps this for an in-place write in two halves. The read and
 * write functions take no lock themselves, so a read-modify-write needs a FileLock that lives from
 * before the read until after the write.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json5_reader.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

std::string errno_text() { return std::strerror(errno); }

// write may accept fewer bytes than asked, so the loop drops what was taken and goes on; an
// interrupted call is repeated. On false, errno holds the cause and part of the data may already
// be written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void torn_pause() {
  auto ms = knob_int("TIDEWELL_FAKE_TORN_PAUSE_MS", 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Result<void> write_torn(const fs::path& path, std::string_view data, unsigned new_mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_mode);
  if (fd < 0) return Err(fmt::format("Cannot write {}: {}", path.string(), errno_text()));
  // An odd size puts the extra byte in the second half: 5 bytes go out as 2 and 3.
  size_t half = data.size() / 2;
  bool ok = write_all(fd, data.substr(0, half));
  torn_pause();
  ok = ok && write_all(fd, data.substr(half));
  ::close(fd);
  if (!ok) return Err(fmt::format("Cannot write {}: {}", path.string(), errno_text()));
  return {};
}

}  // namespace

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(fmt::format("Cannot read {}: {}", path.string(), errno_text()));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<void> write_file_atomic(const fs::path& path, std::string_view data, unsigned new_mode) {
  std::error_code ec;
  // The error is not checked here; if the folder could not be made, the open that follows fails
  // and reports it.
  fs::create_directories(path.parent_path(), ec);
  if (knob_flag("TIDEWELL_FAKE_TORN_WRITES")) return write_torn(path, data, new_mode);

  unsigned mode = new_mode;
  struct stat st {};
  // The mask keeps the permission bits and drops the file type: 0100600 becomes 0600.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // rename cannot cross file systems, so the temporary file has to sit beside the target. mkostemp
  // replaces the X's in this string, which later names the file for rename and unlink.
  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Err(fmt::format("Cannot write {}: {}", path.string(), errno_text()));
  // The data is flushed before the rename, so that after a crash the final name does not point at
  // contents that never reached the disk. fchmod sets the exact mode, which the umask does not
  // reduce.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
  // Saved now because close and unlink may overwrite errno.
  std::string err = ok ? std::string() : errno_text();
  ::close(fd);
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno_text();
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return Err(fmt::format("Cannot write {}: {}", path.string(), err));
  }
  // Flushing the folder makes the rename itself durable. A failure here is ignored, as the new
  // file is already in place.
  int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> append_text(const fs::path& path, std::string_view data, unsigned new_mode,
                         bool may_tear) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // O_APPEND moves each write to the current end of the file, so appenders do not overwrite each
  // other. In the torn case another process's data can land between the two halves.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, new_mode);
  if (fd < 0) return Err(fmt::format("Cannot append to {}: {}", path.string(), errno_text()));
  bool ok;
  if (may_tear && knob_flag("TIDEWELL_FAKE_TORN_WRITES")) {
    size_t half = data.size() / 2;
    ok = write_all(fd, data.substr(0, half));
    torn_pause();
    ok = ok && write_all(fd, data.substr(half));
  } else {
    ok = write_all(fd, data);
  }
  std::string err = ok ? std::string() : errno_text();
  ::close(fd);
  if (!ok) return Err(fmt::format("Cannot append to {}: {}", path.string(), err));
  return {};
}

Result<nlohmann::json> read_json5_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return Err(text.error());
  auto doc = parse_json5(*text);
  if (!doc) return Err(fmt::format("Invalid JSON5 in {}: {}", path.string(), doc.error()));
  return std::move(*doc);
}

Result<void> write_json_file(const fs::path& path, const nlohmann::json& doc, unsigned new_mode) {
  std::string text;
  try {
    // Invalid UTF-8 in a string is written as the replacement character instead of making dump
    // throw.
    text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return Err(fmt::format("JSON serialize: {}", e.what()));
  }
  return write_file_atomic(path, text, new_mode);
}

FileLock::FileLock(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The lock sits on a file of its own because the atomic write replaces the target: a lock on the
  // target would stay with the old file while newcomers lock the new one.
  std::string lock = path.string() + ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

FileLock::~FileLock() {
  // Closing the descriptor releases the flock. The .lock file stays, so later holders lock the
  // same file.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tidewell_standin
