#include "chat/chat_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "chat/pdf_text.hpp"
#include "core/base64.hpp"
#include "core/env.hpp"
#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// ---- Names ---------------------------------------------------------------

// The last component of a path: nothing for "/", "." or a path ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return std::nullopt;
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

// A name's stem and extension split at its last point; a name that starts
// with its only point (".bashrc") has no extension.
struct NameSplit {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameSplit split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string display_file_name(std::string_view path) {
  std::optional<std::string_view> name = file_name_of(path);
  if (!name || !is_valid_utf8(*name)) return "unknown";
  return std::string(*name);
}

// The extension lowercased; "" when there is none or it is not text.
std::string lowercase_extension(std::string_view path) {
  std::optional<std::string_view> name = file_name_of(path);
  if (!name) return "";
  std::optional<std::string_view> extension = split_name(*name).extension;
  if (!extension || !is_valid_utf8(*extension)) return "";
  return to_lower_full(*extension);
}

// ---- Files ---------------------------------------------------------------

constexpr std::string_view kNotRegular = "the source path is not a regular file";

// The longest name a folder entry may have, in bytes, here and on the Mac.
constexpr std::size_t kMaxFileNameBytes = 255;

// Copies [from, to) of `in` to the same place in `out`, in the kernel where
// it can, else through a buffer; false at an early end of the file.
Result<bool> copy_range(int in, int out, off_t from, off_t to) {
  bool kernel_copy = true;
  std::array<char, 1 << 16> block{};
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, 1 << 30));
    ssize_t n = 0;
    if (kernel_copy) {
      loff_t in_at = from, out_at = from;
      n = ::copy_file_range(in, &in_at, out, &out_at, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel_copy = false;  // not between these two files: nothing was copied by this call
        continue;
      }
    } else {
      n = ::pread(in, block.data(), std::min(want, block.size()), from);
      if (n > 0)
        if (Result<void> w = pwrite_all(out, std::string_view(block.data(), static_cast<std::size_t>(n)), from); !w)
          return Err(w.error());
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) return false;
    from += n;
  }
  return true;
}

constexpr std::string_view kChangedWhileCopied = "the file got shorter while it was copied";

// Copies from `from` to the end of `in`, through a buffer: what follows the
// size measured first (a file that grew, or one that tells no size, as the
// system's own files under /proc do). The end reached, at most the limit.
Result<off_t> copy_rest(int in, int out, off_t from) {
  std::array<char, 1 << 16> block{};
  for (;;) {
    const ssize_t n = ::pread(in, block.data(), block.size(), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) return from;
    if (static_cast<std::uint64_t>(from + n) > kMaxAttachmentBytes) return Err(std::string(kTooLargeToAttach));
    if (Result<void> w = pwrite_all(out, std::string_view(block.data(), static_cast<std::size_t>(n)), from); !w)
      return Err(w.error());
    from += n;
  }
}

// Copies the file as it is read to its end. Over the size measured first,
// data only: a hole of the source (a sparse file, all of it a hole perhaps)
// stays a hole, never a run of zeros written out; where holes cannot be
// asked for, the rest is copied whole. A file that got shorter meanwhile is
// refused rather than padded or cut: the copy would be neither its old text
// nor its new one. A file that reads shorter than its size while that size
// stands (a file of the system's, under /sys) is copied as read.
Result<void> copy_contents(int in, int out, const struct stat& first) {
  const off_t size = first.st_size;
  off_t at = 0;
  bool holes = true;
  bool short_read = false;
  while (at < size) {
    off_t data = at;
    off_t hole = size;
    if (holes) {
      data = ::lseek(in, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // only a hole is left, or the file ends sooner
      if (data < 0) {
        holes = false;  // the rest is copied whole
        continue;
      }
      hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > size) hole = size;
      if (data >= size) break;
      if (hole <= data) {
        holes = false;
        continue;
      }
    }
    Result<bool> copied = copy_range(in, out, data, hole);
    if (!copied) return Err(copied.error());
    if (!*copied) {
      short_read = true;
      break;
    }
    at = hole;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) return Err(last_os_error_text());
  // Read short and written since: it was cut and written again meanwhile.
  const bool rewritten = short_read && (st.st_mtim.tv_sec != first.st_mtim.tv_sec ||
                                        st.st_mtim.tv_nsec != first.st_mtim.tv_nsec);
  if (st.st_size < size || rewritten) return Err(std::string(kChangedWhileCopied));
  off_t end = size;
  if (short_read) {
    end = ::lseek(out, 0, SEEK_END);  // what the copy reached
    if (end < 0) return Err(last_os_error_text());
  } else {
    Result<off_t> rest = copy_rest(in, out, size);
    if (!rest) return Err(rest.error());
    end = *rest;
  }
  if (::ftruncate(out, end) != 0) return Err(last_os_error_text());
  return {};
}

// A hidden part of a new file that a process left when it was killed: named
// `.<id>.<pid>.partial`, ours, and its process gone.
bool is_stale_partial(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!name.starts_with('.') || !name.ends_with(".partial")) return false;
  const std::string middle = name.substr(1, name.size() - 1 - std::string_view(".partial").size());
  const std::size_t dot = middle.rfind('.');
  if (dot == std::string::npos || dot + 1 == middle.size()) return false;
  const std::string pid_text = middle.substr(dot + 1);
  if (pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  struct stat st {};
  if (pid <= 0 || pid == ::getpid() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A new file at `to` that gets its name only once `fill` has written it
// whole, so that a kill never leaves a part of one under a name that looks
// finished: until then it has no name, or where the file system offers no
// such file, a hidden name in the same folder (`.<id>.<pid>.partial`),
// renamed at the end; such parts of killed processes are cleared then.
// Nothing is left of the file when `fill` fails.
Result<void> write_whole_new_file(const fs::path& to, std::string_view id, mode_t mode,
                                  const std::function<Result<void>(int)>& fill) {
  UniqueFd out(::open(to.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (out) {
    if (Result<void> filled = fill(out.get()); !filled) return filled;
    const std::string proc = fmt::format("/proc/self/fd/{}", out.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return Err(last_os_error_text());
    if (::close(out.release()) != 0) {
      Result<void> failed = Err(last_os_error_text());
      ::unlink(to.c_str());  // named by us just now, but not whole on disk
      return failed;
    }
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Err(last_os_error_text());
  std::error_code ec;
  for (fs::directory_iterator it(to.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (is_stale_partial(it->path())) ::unlink(it->path().c_str());
  const fs::path partial = to.parent_path() / fmt::format(".{}.{}.partial", id, ::getpid());
  out = UniqueFd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return Err(last_os_error_text());
  Result<void> filled = fill(out.get());
  if (filled && ::close(out.release()) != 0) filled = Err(last_os_error_text());
  if (filled && ::rename(partial.c_str(), to.c_str()) != 0) filled = Err(last_os_error_text());
  if (!filled) ::unlink(partial.c_str());
  return filled;
}

// A copy of the file at `from`, written as a whole new file at `to`. The copy
// keeps the source's permission bits, and its owner may always read and
// write it (a file others may read but its owner not would give a copy that
// the user cannot open).
Result<void> copy_file(const std::string& from, std::string_view id, const fs::path& to) {
  Result<UniqueFd> in = open_outside_file(from, {.not_regular = kNotRegular});
  if (!in) return Err(in.error());
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return Err(last_os_error_text());
  // What was opened is measured again: the name may stand for another file by now.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) return Err(std::string(kTooLargeToAttach));
  return write_whole_new_file(to, id, (st.st_mode & 0777) | S_IRUSR | S_IWUSR,
                              [&](int out) { return copy_contents(in->get(), out, st); });
}

// ---- Tables --------------------------------------------------------------

struct Row {
  std::string_view key;
  std::string_view value;
};

constexpr std::array kDocumentTypes = {
    Row{"md", "text/markdown"}, Row{"json", "application/json"}, Row{"txt", "text/plain"},
    Row{"csv", "text/csv"},     Row{"pdf", "application/pdf"},
};

constexpr std::array kMediaTypes = {
    Row{"c", "text/x-c"},
    Row{"h", "text/x-c"},
    Row{"cc", "text/x-c++"},
    Row{"cpp", "text/x-c++"},
    Row{"cxx", "text/x-c++"},
    Row{"hpp", "text/x-c++"},
    Row{"r", "text/x-r"},
    Row{"go", "text/x-go"},
    Row{"rb", "text/x-ruby"},
    Row{"kt", "text/x-kotlin"},
    Row{"kts", "text/x-kotlin"},
    Row{"swift", "text/x-swift"},
    Row{"java", "text/x-java"},
    Row{"py", "text/x-python"},
    Row{"rs", "text/x-rust"},
    Row{"ts", "text/typescript"},
    Row{"tsx", "text/typescript"},
    Row{"jsx", "text/typescript"},
    Row{"js", "application/javascript"},
    Row{"mjs", "application/javascript"},
    Row{"cjs", "application/javascript"},
    Row{"sh", "application/x-shellscript"},
    Row{"zsh", "application/x-shellscript"},
    Row{"bash", "application/x-shellscript"},
    Row{"md", "text/markdown"},
    Row{"txt", "text/plain"},
    Row{"log", "text/plain"},
    Row{"csv", "text/csv"},
    Row{"htm", "text/html"},
    Row{"html", "text/html"},
    Row{"css", "text/css"},
    Row{"yml", "text/yaml"},
    Row{"yaml", "text/yaml"},
    Row{"toml", "text/toml"},
    Row{"json", "application/json"},
    Row{"xml", "application/xml"},
    Row{"sql", "application/sql"},
    Row{"pdf", "application/pdf"},
    Row{"jpg", "image/jpeg"},
    Row{"jpeg", "image/jpeg"},
    Row{"png", "image/png"},
    Row{"gif", "image/gif"},
    Row{"webp", "image/webp"},
    Row{"bmp", "image/bmp"},
    Row{"tif", "image/tiff"},
    Row{"tiff", "image/tiff"},
    Row{"svg", "image/svg+xml"},
    Row{"mp3", "audio/mpeg"},
    Row{"wav", "audio/wav"},
    Row{"aac", "audio/aac"},
    Row{"ogg", "audio/ogg"},
    Row{"m4a", "audio/mp4"},
    Row{"flac", "audio/flac"},
    Row{"mp4", "video/mp4"},
    Row{"mov", "video/quicktime"},
    Row{"avi", "video/x-msvideo"},
    Row{"mkv", "video/x-matroska"},
    Row{"webm", "video/webm"},
};

constexpr std::array kPasteExtensions = {
    Row{"image/png", "png"},  Row{"image/jpeg", "jpg"}, Row{"image/gif", "gif"},     Row{"image/webp", "webp"},
    Row{"image/bmp", "bmp"}, Row{"image/svg+xml", "svg"}, Row{"image/tiff", "tif"},
};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<Row, N>& table, std::string_view key) {
  for (const Row& row : table) {
    if (row.key == key) return row.value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view media_type_of_extension(std::string_view extension) {
  return look_up(kMediaTypes, extension).value_or("application/octet-stream");
}

std::string_view paste_extension_of(std::string_view mime_type) {
  return look_up(kPasteExtensions, mime_type).value_or("bin");
}

std::string sanitize_file_stem(std::string_view stem) {
  std::string out;
  out.reserve(stem.size());
  for (auto it = Utf8Chars(stem).begin(); it != Utf8Chars(stem).end(); ++it) {
    const char32_t c = *it;
    if (c == '-' || c == '.' || c == '_' || is_letter_or_digit(c)) {
      out.append(stem.substr(it.offset(), it.size()));
    } else {
      out += '_';
    }
  }
  return out;
}

fs::path temp_folder() {
  std::optional<std::string> tmpdir = env_text("TMPDIR");
  // A relative one would name a folder that depends on where we were started.
  if (tmpdir && tmpdir->starts_with('/')) return *tmpdir;
  return "/tmp";
}

Result<ChatFileContent> read_file_for_chat(const std::string& file_path, const PdfReadLimits& pdf_limits) {
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) return Err(fmt::format("File not found: {}", file_path));
  ChatFileContent out;
  out.filename = display_file_name(file_path);
  const std::string extension = lowercase_extension(file_path);
  std::optional<std::string_view> type = look_up(kDocumentTypes, extension);
  if (!type) return Err("This file type is not supported");
  out.mime_type = *type;
  if (::stat(file_path.c_str(), &st) != 0)
    return Err(fmt::format("Cannot read file metadata: {}", last_os_error_text()));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxChatDocumentBytes) return Err("File is too large (max 10MB)");

  const bool pdf = extension == "pdf";
  const std::string_view failure = pdf ? "Failed to read PDF: {}" : "Failed to read file: {}";
  // A named pipe called notes.txt must not hang the window, nor a device fill it.
  Result<std::string> bytes = read_outside_file(file_path, kMaxChatDocumentBytes);
  if (!bytes) return Err(fmt::format(fmt::runtime(failure), bytes.error()));
  std::string& data = *bytes;
  if (pdf) {
    Result<std::string> text = extract_pdf_text(data, pdf_limits);
    if (!text) return Err(fmt::format("Failed to read PDF: {}", text.error()));
    out.content = std::move(*text);
  } else {
    if (!is_valid_utf8(data)) return Err("Failed to read file: stream did not contain valid UTF-8");
    out.content = std::move(data);
  }
  return out;
}

Result<ChatFileCopy> copy_file_for_chat(const std::string& file_path) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) return Err(fmt::format("File not found: {}", file_path));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) return Err(std::string(kTooLargeToAttach));
  ChatFileCopy out;
  out.filename = display_file_name(file_path);
  const std::string extension = lowercase_extension(file_path);
  out.mime_type = media_type_of_extension(extension);

  std::optional<std::string_view> name = file_name_of(file_path);
  std::string_view stem = name ? split_name(*name).stem : std::string_view();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "file";
  Result<std::string> id = new_uuid_v4();
  if (!id) return Err(fmt::format("Failed to copy file: {}", id.error()));
  // A file name may be as long as the file system allows: the stem gives way
  // to the identifier, so that the copy's name fits as well, and a longer
  // extension than fits beside the identifier is cut too. The extension is
  // cleaned as the stem is: the name goes into the message's text.
  const std::string id_part = fmt::format("---{}", *id);
  std::string clean_extension = sanitize_file_stem(extension);
  clean_extension.resize(truncate_utf8_bytes(clean_extension, kMaxFileNameBytes - id_part.size() - 1).size());
  const std::string suffix = clean_extension.empty() ? id_part : fmt::format("{}.{}", id_part, clean_extension);
  std::string new_name(truncate_utf8_bytes(sanitize_file_stem(stem), kMaxFileNameBytes - suffix.size()));
  new_name += suffix;

  const fs::path folder = fs::path(snap->home) / ".tidewell" / "media" / "inbound";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(fmt::format("Cannot create media directory: {}", os_error_text(ec.value())));
  const fs::path target = folder / new_name;
  if (Result<void> copied = copy_file(file_path, *id, target); !copied)
    return Err(fmt::format("Failed to copy file: {}", copied.error()));
  out.path = utf8_lossy(target.string());
  return out;
}

Result<std::string> save_paste_to_temp(const std::string& data, const std::string& mime_type,
                                       std::uint64_t max_bytes) {
  Result<std::string> id = new_uuid_v4();
  if (!id) return Err(fmt::format("Failed to write temp file: {}", id.error()));
  const fs::path target = temp_folder() / fmt::format("mossling-paste-{}.{}", *id, paste_extension_of(mime_type));
  // Measured before anything is decoded: four characters hold three bytes,
  // less the padding at the end.
  const std::size_t padding = data.ends_with("==") ? 2 : data.ends_with('=') ? 1 : 0;
  if (data.size() / 4 * 3 - std::min(padding, data.size() / 4 * 3) > max_bytes)
    return Err(std::string(kTooLargeToAttach));
  Result<std::string> bytes = base64_decode(data);
  if (!bytes) return Err(fmt::format("Invalid base64 data: {}", bytes.error()));
  // Only the user may read it (a paste may be a screenshot, and the folder is
  // the shared /tmp).
  if (Result<void> written = write_whole_new_file(target, *id, 0600, [&](int fd) { return write_all(fd, *bytes); });
      !written)
    return Err(fmt::format("Failed to write temp file: {}", written.error()));
  return utf8_lossy(target.string());
}

namespace commands {

Result<ordered_json> read_file_for_chat(CommandContext& ctx) {
  Result<ChatFileContent> file = mossling::read_file_for_chat(ctx.text("filePath"));
  if (!file) return Err(file.error());
  return ordered_json{{"content", file->content}, {"filename", file->filename}, {"mimeType", file->mime_type}};
}

Result<ordered_json> copy_file_for_chat(CommandContext& ctx) {
  Result<ChatFileCopy> copy = mossling::copy_file_for_chat(ctx.text("filePath"));
  if (!copy) return Err(copy.error());
  return ordered_json{{"path", copy->path}, {"filename", copy->filename}, {"mimeType", copy->mime_type}};
}

Result<json> save_paste_to_temp(CommandContext& ctx) {
  Result<std::string> path = mossling::save_paste_to_temp(ctx.text("data"), ctx.text("mimeType"));
  if (!path) return Err(path.error());
  return json(*path);
}

}  // namespace commands

}  // namespace mossling
