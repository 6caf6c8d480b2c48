#include "app/startup_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/shared_place.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// A write in progress: the file, the text it held when the write began and
// the text it is becoming. A write that puts the text back over a cut one
// starts from that cut text: the file still being it means unfinished too.
struct WriteRecord {
  std::string path;
  std::string before;
  std::string target;
  bool before_cut = false;
};

std::optional<std::uint64_t> take_length(std::string_view& text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos || nl == 0 || nl > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text.substr(0, nl)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  text.remove_prefix(nl + 1);
  return n;
}

std::optional<WriteRecord> decode(std::string_view text) {
  WriteRecord r;
  if (text.starts_with(kStartupPutBackHeader)) {
    text.remove_prefix(kStartupPutBackHeader.size());
    r.before_cut = true;
  } else if (text.starts_with(kStartupCopyHeader)) {
    text.remove_prefix(kStartupCopyHeader.size());
  } else {
    return std::nullopt;
  }
  std::optional<std::uint64_t> sizes[3];
  for (auto& size : sizes)
    if (!(size = take_length(text))) return std::nullopt;
  for (const auto& size : sizes)
    if (*size > text.size()) return std::nullopt;  // nor may their sum wrap around
  if (*sizes[0] + *sizes[1] + *sizes[2] != text.size()) return std::nullopt;
  r.path = std::string(text.substr(0, *sizes[0]));
  r.before = std::string(text.substr(*sizes[0], *sizes[1]));
  r.target = std::string(text.substr(*sizes[0] + *sizes[1]));
  return r;
}

fs::path copy_path(const StartupFilePlace& place) { return place.state_dir / kStartupCopyName; }

std::timed_mutex& startup_file_mutex() {
  static std::timed_mutex m;
  return m;
}

// Opens the file to write it where it is. Never waits (a named pipe there),
// keeps only a regular file (a pipe or a device is not even opened: that has
// effects of its own), and refuses one its owner may not write as the system
// refuses us (root is not refused by the system: the mode decides).
Result<UniqueFd> open_in_place(const StartupFilePlace& place, const std::string& path, StartupWrite how) {
  struct stat st {};
  if ((place.shared ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0 &&
      is_special_file(st.st_mode))
    return Err(std::string(kNotARegularFile));
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (how == StartupWrite::append) flags |= O_APPEND;
  if (place.shared) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) return Err(last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) return Err(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return Err(std::string(kNotARegularFile));
  if (place.shared && (st.st_uid != ::geteuid() || st.st_nlink > 1)) return Err("not a file of ours");
  if ((st.st_mode & S_IWUSR) == 0) return Err(os_error_text(EACCES));
  return fd;
}

// A whole text is written over the old one from its first byte and the file
// is cut to its length only at the end, so that a write stopped anywhere
// leaves the new text's head followed by the old text's rest, never a file
// emptied first: an empty file is then always the user's own.
Result<void> write_through(int fd, std::string_view text, StartupWrite how) {
  if (how == StartupWrite::append) {
    if (Result<void> w = write_all(fd, text); !w) return w;
  } else {
    if (Result<void> w = pwrite_all(fd, text, 0); !w) return w;
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return Err(last_os_error_text());
  }
  if (::fsync(fd) != 0) return Err(last_os_error_text());
  return {};
}

// Whether `now` is what a write of `target` over `before` leaves when it is
// stopped half-way: the target's first k bytes, then what is left of `before`
// past them (an append is the same with `before` a head of `target`). Neither
// end counts: `before` is a write that never began, `target` one that ended.
bool is_cut_write(std::string_view now, std::string_view before, std::string_view target) {
  if (now == before || now == target) return false;
  if (now.size() > before.size()) return now.size() < target.size() && target.starts_with(now);
  if (now.size() < before.size()) return false;
  std::size_t head = 0;  // how far `now` is the target
  while (head < now.size() && head < target.size() && now[head] == target[head]) ++head;
  std::size_t tail = now.size();  // from where `now` is `before` again
  while (tail > 0 && now[tail - 1] == before[tail - 1]) --tail;
  return tail <= head;
}

bool is_unfinished(std::string_view now, const WriteRecord& record) {
  return (record.before_cut && now == record.before) || is_cut_write(now, record.before, record.target);
}

// The record is kept under a name of its own until the write is done (or
// proved never begun), so that a stop anywhere leaves one for the next edit.
Result<void> keep_record(const StartupFilePlace& place, const WriteRecord& record) {
  const std::string copy = record.before_cut
                               ? startup_put_back_record(record.path, record.before, record.target)
                               : startup_copy_record(record.path, record.before, record.target);
  if (Result<void> kept = write_private_file_atomically(copy_path(place), copy, FinalLink::refuse); !kept)
    return Err(fmt::format("cannot keep a copy of it: {}", kept.error()));
  return {};
}

// The write itself, with its record kept from before the first byte changes
// until the last one is on disk. Finishing a stopped write keeps the record
// it has: every step of writing the target again from the first byte is
// still a cut of that same write.
Result<void> write_recorded(const StartupFilePlace& place, const WriteRecord& record, StartupWrite how,
                            std::string_view text, bool record_kept) {
  if (!place.state_refused.empty()) return Err(fmt::format("cannot keep a copy of it: {}", place.state_refused));
  Result<UniqueFd> fd = open_in_place(place, record.path, how);
  if (!fd) return Err(fd.error());
  if (!record_kept)
    if (Result<void> kept = keep_record(place, record); !kept) return kept;
  Result<void> written = write_through(fd->get(), text, how);
  if (written) ::unlink(copy_path(place).c_str());
  return written;
}

// After a write that failed (a full disk, a size limit): the old text goes
// back now, under a record of its own, so that if this is stopped too the
// next edit finishes it. When it fails as well, a record stays for the next
// edit, which finishes the one or the other before it edits anything; false
// then: the file is left part-written until then.
bool put_back(const StartupFilePlace& place, const WriteRecord& failed) {
  if (!place.state_refused.empty()) return true;  // no record was kept, and that folder is not ours
  Result<std::string> now = read_startup_file(place, failed.path);
  if (!now) return true;
  if (*now == failed.before || *now == failed.target) {
    ::unlink(copy_path(place).c_str());  // whole: nothing to put back
    return true;
  }
  if (!is_cut_write(*now, failed.before, failed.target)) return true;
  WriteRecord back{failed.path, std::move(now).value(), failed.before, true};
  return static_cast<bool>(write_recorded(place, back, StartupWrite::replace, back.target, false));
}

}  // namespace

std::string startup_copy_record(std::string_view path, std::string_view before, std::string_view target) {
  return fmt::format("{}{}\n{}\n{}\n{}{}{}", kStartupCopyHeader, path.size(), before.size(), target.size(), path, before,
                     target);
}

std::string startup_put_back_record(std::string_view path, std::string_view before, std::string_view target) {
  return fmt::format("{}{}", kStartupPutBackHeader,
                     std::string_view(startup_copy_record(path, before, target)).substr(kStartupCopyHeader.size()));
}

Result<std::string> read_startup_file(const StartupFilePlace& place, const std::string& path) {
  return read_outside_file(path, kMaxStartupFileBytes, {.follow_final_link = !place.shared});
}

StartupFilePlace startup_file_place() {
  if (Result<EnvSnapshot> snap = read_env_snapshot()) return {fs::path(snap->home) / ".mossling", "", false};
  Result<fs::path> ours = private_folder_in_shared_place("/tmp", {".mossling"}, true);
  return {"/tmp/.mossling", ours ? "" : ours.error(), true};
}

Result<StartupFileLock> StartupFileLock::take(const StartupFilePlace& place) {
  const LockClock::time_point deadline = lock_deadline();
  std::unique_lock<std::timed_mutex> ours(startup_file_mutex(), deadline);
  if (!ours.owns_lock()) return Err(std::string(kLockedByAnotherEdit));
  if (!place.state_refused.empty()) return StartupFileLock(std::move(ours), std::nullopt);
  std::error_code ignored;  // a folder that cannot be made leaves our own lock alone
  fs::create_directories(place.state_dir, ignored);
  Result<FileLock> theirs = FileLock::take(place.state_dir / fs::path(kStartupLockName).stem(), deadline);
  if (!theirs) return Err(theirs.error());
  return StartupFileLock(std::move(ours), std::move(theirs).value());
}

std::optional<std::string> foreign_startup_file(const StartupFilePlace& place, const std::string& path) {
  if (!place.shared) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::string why = foreign_file_reason(st);
  if (why.empty()) return std::nullopt;
  return fmt::format("not a file of ours ({})", why);
}

Result<void> write_startup_file(const StartupFilePlace& place, const std::string& path, std::string_view before,
                                std::string_view text, StartupWrite how) {
  WriteRecord record{path, std::string(before), std::string(text)};
  if (how == StartupWrite::append) record.target = fmt::format("{}{}", before, text);
  Result<void> written = write_recorded(place, record, how, text, false);
  // Said, for a file a shell reads at every start: a full disk can leave
  // even the putting back undone.
  if (!written && !put_back(place, record))
    return Err(fmt::format("{}; it is left part-written until a later start can finish the write", written.error()));
  return written;
}

Result<void> recover_startup_file(const StartupFilePlace& place) {
  if (!place.state_refused.empty()) return {};
  Result<std::string> saved =
      read_outside_file(copy_path(place), 3 * kMaxStartupFileBytes, {.follow_final_link = false});
  if (!saved) return {};
  std::optional<WriteRecord> record = decode(*saved);
  Result<std::string> now = record ? read_startup_file(place, record->path) : Result<std::string>(Err(""));
  // A file that is there but cannot be read may be the cut one: its record
  // stays, and so does the edit, until it can be told.
  struct stat st {};
  if (record && !now && (place.shared ? ::lstat(record->path.c_str(), &st) : ::stat(record->path.c_str(), &st)) == 0)
    return Err(fmt::format("{} (an earlier write of it was stopped half-way and cannot be finished)", now.error()));
  if (now && is_unfinished(*now, *record)) {
    if (Result<void> finished = write_recorded(place, *record, StartupWrite::replace, record->target, true); !finished)
      return Err(fmt::format("{} (an earlier write of it was stopped half-way and cannot be finished)",
                             finished.error()));
    return {};
  }
  if (record && (!now || (*now != record->before && *now != record->target))) {
    // Changed since the stopped write by someone else (an installer that
    // appended to the cut file, the user): it is theirs now and stays as it
    // is, but the text it held before may exist nowhere else, so the record
    // is kept aside and the log says where.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(mossling::now().time_since_epoch()).count();
    // A name of its own, never over an earlier kept record (a copy where the
    // folder takes no second name).
    for (int n = 1; n <= 100; ++n) {
      const fs::path kept = place.state_dir / (n == 1 ? fmt::format("{}.kept-{}", kStartupCopyName, seconds)
                                                      : fmt::format("{}.kept-{}-{}", kStartupCopyName, seconds, n));
      const int linked = ::link(copy_path(place).c_str(), kept.c_str()) == 0 ? 0 : errno;
      if (linked == EEXIST) continue;
      if (linked != 0) {
        std::error_code copied;
        fs::copy_file(copy_path(place), kept, fs::copy_options::none, copied);
        if (copied == std::errc::file_exists) continue;
        if (copied) break;
      }
      ::unlink(copy_path(place).c_str());
      log_warn("shell", fmt::format("{} was changed after an earlier write of it was stopped half-way; what it held "
                                    "before that write is kept in {}",
                                    record->path, kept.string()));
      return {};
    }
    // Nowhere else to keep it: the record stays where it is, and so does the
    // file, as the user or the other program left it.
    log_warn("shell", fmt::format("{} was changed after an earlier write of it was stopped half-way; what it held "
                                  "before that write stays in {}",
                                  record->path, copy_path(place).string()));
    return {};
  }
  ::unlink(copy_path(place).c_str());
  return {};
}

}  // namespace mossling
