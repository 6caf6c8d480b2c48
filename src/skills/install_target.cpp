#include "skills/install_target.hpp"
#include "skills/skill_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/unique_fd.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_steps.hpp"
#include "skills/target_rollback.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {


bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// What the copy steps wrote into `dir` (its files and the folders they made)
// reaches the disk before the record that calls the copy final: one syncfs
// of the file system that holds it. A power cut after the record then finds
// the files it lists, with the content it lists.
void sync_skill_copy(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.valid() && ::syncfs(fd.get()) != 0)
    log_warn("skills", fmt::format("cannot flush {} to disk: {}", dir.string(), std::strerror(errno)));
}

// Puts back what begin_fresh_targets did before it failed: targets it made
// or moved aside roll back, the others only lose their record.
void undo_begin(std::string_view home, const std::vector<SkillOp>& ops, const std::set<fs::path>& changed,
                std::string_view caller) {
  for (const SkillOp& op : ops) {
    if (!changed.contains(op.target)) {
      end_skill_op(home, op.target);
      continue;
    }
    std::optional<SkillOp> recorded = find_skill_op(home, op.target);
    (void)roll_back_target(home, recorded.value_or(op), {nullptr, caller, false});
  }
}

}  // namespace

std::vector<fs::path> distinct_targets(const std::vector<fs::path>& targets) {
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const fs::path& target : targets)
    if (seen.insert(skill_record_key(target)).second) out.push_back(target);
  return out;
}

void clear_stopped_removals(const fs::path& target) {
  const std::string prefix = fmt::format(".{}.removing-", target.filename().string());
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);  // a link goes, never what it points to
  }
}

bool is_stopped_removal(std::string_view folder_name) {
  return folder_name.starts_with('.') && folder_name.find(".removing-") != std::string_view::npos;
}

Result<void> remove_skill_copy(std::string_view home, const fs::path& dir, bool& moved) {
  moved = false;
  clear_stopped_removals(dir);
  const fs::path aside =
      dir.parent_path() / fmt::format(".{}.removing-{}", dir.filename().string(), new_skill_run().substr(0, 12));
  std::error_code ec;
  fs::rename(dir, aside, ec);
  if (ec) return Err(ec.message());
  moved = true;
  forget_skill_copy(home, dir);
  skill_step_reached(SkillStep::removing);
  fs::remove_all(aside, ec);
  if (ec) return Err(ec.message());
  return {};
}

Result<void> check_install_targets(std::string_view home, const std::string& name, const fs::path& hub,
                                   const std::vector<fs::path>& targets) {
  const std::vector<fs::path> versions = hub_versions_of(home, hub, name);
  for (const fs::path& target : targets) {
    clear_stopped_removals(target);
    if (!exists_here(target)) continue;
    const CopyClaim claim = check_skill_copy(home, target, name, versions, "install_custom_skill");
    if (claim.origin) continue;
    log_warn("skills", fmt::format("install_custom_skill: refusing to install over {} — {}", target.string(),
                                   claim.why_not));
    if (claim.changed)
      return Err(fmt::format("Skill \"{}\" at {} was changed here ({}); rename or remove it first", name,
                             target.string(), claim.why_not));
    return Err(fmt::format("Skill \"{}\" already exists at {} and was not installed by Mossling; rename or "
                           "remove it first",
                           name, target.string()));
  }
  return {};
}

Result<void> begin_fresh_targets(std::string_view home, const std::string& name, SkillOpKind kind,
                                 const std::string& run, const std::vector<fs::path>& targets) {
  const std::string_view caller = skill_op_caller(kind);
  std::vector<SkillOp> ops;
  for (const fs::path& target : targets) {
    SkillOp op = new_skill_op(target, name, kind, run);
    if (exists_here(target)) op.earlier = new_earlier_copy_path(target);
    ops.push_back(std::move(op));
  }
  if (Result<void> recorded = begin_skill_ops(home, ops); !recorded) return recorded;
  std::set<fs::path> changed;
  for (const SkillOp& op : ops) {
    if (!op.earlier) continue;
    std::error_code ec;
    fs::rename(op.target, *op.earlier, ec);
    if (ec) {
      undo_begin(home, ops, changed, caller);
      return Err(fmt::format("Cannot move {} aside: {}", op.target.string(), ec.message()));
    }
    changed.insert(op.target);
    log_info("skills", fmt::format("{}: moved the earlier copy aside to {}", caller, op.earlier->string()));
  }
  skill_step_reached(SkillStep::moved_aside);
  for (const SkillOp& op : ops) {
    std::error_code ec;
    fs::create_directories(op.target.parent_path(), ec);
    // A new folder, never one (or a link) that appeared meanwhile.
    if (!ec && !fs::create_directory(op.target, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) {
      undo_begin(home, ops, changed, caller);
      return Err(fmt::format("mkdir {}: {}", op.target.string(), ec.message()));
    }
    changed.insert(op.target);
  }
  return {};
}

std::optional<std::string> read_install_script(const fs::path& dir) {
  Result<std::string> text =
      read_outside_text(dir / "install.sh", kMaxKeptInstallScriptBytes, {.follow_final_link = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<void> keep_target(std::string_view home, const fs::path& target, const std::string& name, CopyOrigin origin,
                         const CopySetUp& set_up, const std::vector<std::string>& copied) {
  return keep_targets(home, name, origin, {KeptTarget{target, set_up, copied}});
}

Result<void> keep_targets(std::string_view home, const std::string& name, CopyOrigin origin,
                          const std::vector<KeptTarget>& targets) {
  for (const KeptTarget& kept : targets) {
    remove_scaffolding(kept.target);
    sync_skill_copy(kept.target);
  }
  skill_step_reached(SkillStep::before_final_record);
  std::vector<SettledCopy> settled;
  std::vector<std::optional<fs::path>> earlier;
  for (const KeptTarget& kept : targets) {
    const std::optional<SkillOp> op = find_skill_op(home, kept.target);
    const bool earlier_left = op && op->earlier && exists_here(*op->earlier);
    earlier.push_back(earlier_left ? op->earlier : std::nullopt);
    settled.push_back(
        {kept.target, settled_copy_json(kept.target, name, origin, std::nullopt, kept.copied, kept.set_up),
         earlier_left});
  }
  // Dropped while their records still say "changing", the earlier copies
  // would be gone with nothing left to put back.
  if (Result<void> written = settle_skill_ops(home, settled); !written) {
    log_error("skills", fmt::format("{}: cannot record the finished copies: {}", name, written.error()));
    return Err(fmt::format("cannot record the finished copies: {}", written.error()));
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!earlier[i]) continue;
    std::error_code ec;
    fs::remove_all(*earlier[i], ec);
    if (ec) {
      log_warn("skills", fmt::format("{}: cannot remove the earlier copy {}: {}", name, earlier[i]->string(),
                                     ec.message()));
      continue;  // the next start tries again
    }
    end_skill_op(home, targets[i].target);
  }
  return {};
}

void settle_in_place(std::string_view home, const fs::path& target, const std::string& name, CopyOrigin origin,
                     const std::vector<std::string>& copied) {
  const std::optional<SkillCopyRecord> record = find_skill_copy(home, target);
  const CopySetUp set_up = record ? record->set_up : CopySetUp{};
  sync_skill_copy(target);
  skill_step_reached(SkillStep::before_final_record);
  (void)settle_skill_op(home, target, settled_copy_json(target, name, origin, record, copied, set_up), false);
}

namespace {

// Copies the gained entry `from` (a file, a folder, or a link the skill
// made) to `to`; links are made anew, never followed.
Result<void> copy_gained(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(from, ec);
  fs::create_directories(to.parent_path(), ec);
  if (ec) return Err(ec.message());
  if (fs::is_regular_file(status)) return copy_skill_file(from, to);
  if (fs::is_symlink(status)) {
    const fs::path link = fs::read_symlink(from, ec);
    if (!ec) fs::create_symlink(link, to, ec);
    return ec ? Result<void>(Err(ec.message())) : Result<void>();
  }
  if (fs::is_fifo(status)) {
    // A skill's control pipe: made anew, with its permission bits.
    if (::mkfifo(to.c_str(), static_cast<mode_t>(status.permissions()) & 0777) != 0)
      return Err(std::error_code(errno, std::generic_category()).message());
    return {};
  }
  // A socket means nothing without the program that listened on it.
  if (fs::is_socket(status)) return {};
  if (!fs::is_directory(status)) return Err(std::string("only files, folders, links and named pipes are carried"));
  if (Result<void> made = copy_dir_recursive(from, to, {}); !made) return made;
  // The links and named pipes a skill keeps in its own folders go along too.
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status inner = it->symlink_status(ec);
    if (ec || !(fs::is_symlink(inner) || fs::is_fifo(inner))) {
      ec.clear();
      continue;
    }
    if (Result<void> made = copy_gained(it->path(), to / it->path().lexically_relative(from)); !made) return made;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> carry_gained_files(std::string_view home, const fs::path& target,
                                                    const std::string& name, std::string_view caller) {
  std::vector<std::string> lines;
  const std::optional<SkillOp> op = find_skill_op(home, target);
  if (!op || !op->earlier) return lines;
  // The earlier copy's record is still the one of its place.
  const std::optional<SkillCopyRecord> record = find_skill_copy(home, target);
  if (!record || !record->files) return lines;
  std::optional<std::vector<std::string>> listed = gained_entries(*op->earlier, *record->files);
  std::optional<std::vector<std::string>> gained =
      listed ? gained_against(*op->earlier, *listed, target) : std::nullopt;
  if (!gained) return Err(fmt::format("cannot list the files of {}", op->earlier->string()));
  // A name another gained entry keeps is not free for one kept apart.
  const std::set<std::string> own_names(gained->begin(), gained->end());
  // The free name chosen for each clashing path, shared by what is gained below it.
  std::map<std::string, std::optional<fs::path>> apart;
  for (const std::string& rel : *gained) {
    fs::path to = target / rel;
    std::string kept = rel;
    if (const std::optional<std::string> clash = clash_of(rel, target)) {
      auto chosen = apart.find(*clash);
      if (chosen == apart.end()) {
        chosen = apart.emplace(*clash, free_local_name(target / *clash, [&](const fs::path& candidate) {
          return own_names.contains(candidate.lexically_relative(target).string());
        })).first;
      }
      if (!chosen->second)
        return Err(fmt::format("cannot carry {} of the earlier copy into the new one: no free name", rel));
      to = kept_apart_path(*chosen->second, rel, *clash);
      kept = to.lexically_relative(target).string();
      log_info("skills", fmt::format("{}: kept {} of {} as {} — the new version has a file of that name", caller,
                                     rel, name, kept));
      lines.push_back(fmt::format("Kept \"{}\" of \"{}\" as \"{}\": the new version has a file of that name.\n",
                                  rel, name, kept));
    }
    // Lost with the earlier copy once the new one is final: the operation
    // fails instead, and the earlier copy comes back.
    if (Result<void> carried = copy_gained(*op->earlier / rel, to); !carried)
      return Err(fmt::format("cannot carry {} of the earlier copy into the new one: {}", rel, carried.error()));
    log_info("skills", fmt::format("{}: carried {} of {} into the new copy", caller, kept, name));
  }
  return lines;
}

}  // namespace mossling
