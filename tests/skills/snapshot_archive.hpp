#pragma once
// Hand-made skill snapshots for the tests: a gzip-compressed tar written
// member by member, so that a test can put in what no packed folder holds
// (links out of the folder, devices, names with "..", absolute names).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mossling::test {

struct ArchiveMember {
  enum class Kind { file, folder, symlink, hardlink, fifo, device };
  std::string name;
  Kind kind = Kind::file;
  // A file's content, or a link's target.
  std::string data;
  bool executable = false;
};

inline void write_snapshot_archive(const std::filesystem::path& to, const std::vector<ArchiveMember>& members) {
  using Kind = ArchiveMember::Kind;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), to.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const ArchiveMember& m : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_perm(e.get(), m.executable || m.kind == Kind::folder ? 0755 : 0644);
    switch (m.kind) {
      case Kind::file:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.data.size()));
        break;
      case Kind::folder:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), m.data.c_str());
        break;
      case Kind::hardlink:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), m.data.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(e.get(), AE_IFIFO);
        break;
      case Kind::device:
        archive_entry_set_filetype(e.get(), AE_IFCHR);
        archive_entry_set_rdev(e.get(), makedev(1, 5));
        break;
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a.get()));
    if (m.kind == Kind::file && !m.data.empty())
      archive_write_data(a.get(), m.data.data(), m.data.size());
  }
  archive_write_close(a.get());
}

// One gzip member holding `data`. Readers take a file of several members
// as the concatenation of their contents.
inline std::string gzip_member(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// A snapshot whose one member is `size` zero bytes named `name` (a name
// without a slash lies beside the top-level folder): a few MiB on disk, and
// `size` bytes to whoever decompresses it. The tar header is written by
// hand, so that the archive is made without ever holding those bytes.
inline void write_zero_bomb_archive(const std::filesystem::path& to, const std::string& name, std::uint64_t size) {
  std::string header(512, '\0');
  const auto field = [&](std::size_t at, std::size_t width, const std::string& text) {
    std::copy_n(text.begin(), std::min(width, text.size()), header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const auto octal = [](std::uint64_t value, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(value));
    return std::string(buf);
  };
  field(0, 100, name);
  field(100, 8, octal(0644, 7));
  field(108, 8, octal(0, 7));
  field(116, 8, octal(0, 7));
  field(124, 12, octal(size, 11));
  field(136, 12, octal(0, 11));
  field(148, 8, std::string(8, ' '));
  header[156] = '0';
  field(257, 8, std::string("ustar\0" "00", 8));
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  field(148, 8, octal(sum, 6) + std::string(1, '\0') + " ");
  if (size % 512 != 0) throw std::runtime_error("the bomb's size must be whole tar blocks");

  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << gzip_member(header);
  constexpr std::uint64_t kChunk = 16 << 20;
  const std::string chunk = gzip_member(std::string(kChunk, '\0'));
  std::uint64_t left = size;
  for (; left >= kChunk; left -= kChunk) out << chunk;
  out << gzip_member(std::string(left + 1024, '\0'));  // the rest, then the end-of-archive blocks
  if (!out.flush()) throw std::runtime_error("cannot write " + to.string());
}

}  // namespace mossling::test
