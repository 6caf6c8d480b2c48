#pragma once
// Hand-made skill snapshots for the tests: a gzip-compressed tar written
// member by member, so that a test can put in what no packed folder holds
// (links out of the folder, devices, names with "..", absolute names).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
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

}  // namespace mossling::test
