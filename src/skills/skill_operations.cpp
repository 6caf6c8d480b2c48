/*
 * Keeps the journal of changes under way to skill folders, one entry per target folder in the
 * "operations" part of the records file. begin_skill_ops writes the entries, the script and stage
 * functions update them, and settling or ending removes them. Each entry names the program that
 * owns it, so a later start can tell a live operation from an interrupted one and claim the latter
 * with take_over_interrupted_ops. Changes go through edit_skill_records, whose lock covers both
 * reading and writing, so a check made inside its callback still holds when the entry is written;
 * a check on a separate read may be outdated by then.
 */
#include "skills/skill_operations.hpp"

#include <fmt/format.h>

#include "core/child_registry.hpp"
#include "core/log.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// Both lists are indexed by the enum's value, so their order must follow the enumerators. The
// words are also what the file stores: after changing one, entries written with the old word no
// longer read as operations.
constexpr std::string_view kKinds[] = {"install", "registration", "update", "uninstall", "clean-up"};
constexpr std::string_view kStages[] = {"changing", "finishing", "restoring", "script running", "removing"};

// The position of the text becomes the enumerator: "update" is at index 2 of kKinds and gives the
// kind with value 2. A null or unknown text gives nothing.
template <class E, std::size_t N>
std::optional<E> named(const std::string_view (&names)[N], const std::string* text) {
  for (std::size_t i = 0; text != nullptr && i < N; ++i)
    if (names[i] == *text) return static_cast<E>(i);
  return std::nullopt;
}

// A pid alone may later belong to another process; the start time and the boot tell the two apart.
// op_of reads the same three keys back and needs all of them.
json owner_json(const RunOwner& owner) {
  return {{"pid", owner.pid}, {"start", owner.start_ticks}, {"boot", owner.boot}};
}

json op_json(const SkillOp& op) {
  // The target is not in the entry, as it is the entry's key. The optional keys below are written
  // only when set, and op_of takes a missing one as absent or false.
  json entry = {{"skill", op.skill},
                {"kind", std::string(kKinds[static_cast<int>(op.kind)])},
                {"run", op.run},
                {"owner", owner_json(op.owner)},
                {"script", op.script},
                {"stage", std::string(kStages[static_cast<int>(op.stage)])}};
  if (op.earlier) entry["earlier"] = op.earlier->string();
  if (op.in_place) entry["in_place"] = true;
  if (op.group) entry["group"] = *op.group;
  return entry;
}

template <class T>
std::optional<T> number_at(const json& entry, std::initializer_list<std::string_view> path) {
  const json* at = find_json_path(entry, path);
  if (at == nullptr || !at->is_number_integer()) return std::nullopt;
  return at->get<T>();
}

// An entry as recorded; nothing when it is not one of ours (logged by the caller).
std::optional<SkillOp> op_of(const std::string& key, const json& entry) {
  // Comes first because value(), used further down, throws on anything but an object.
  if (!entry.is_object()) return std::nullopt;
  const std::string* skill = find_json_text(entry, {"skill"});
  const std::string* run = find_json_text(entry, {"run"});
  const std::string* boot = find_json_text(entry, {"owner", "boot"});
  std::optional<SkillOpKind> kind = named<SkillOpKind>(kKinds, find_json_text(entry, {"kind"}));
  std::optional<SkillOpStage> stage = named<SkillOpStage>(kStages, find_json_text(entry, {"stage"}));
  std::optional<pid_t> pid = number_at<pid_t>(entry, {"owner", "pid"});
  std::optional<std::uint64_t> start = number_at<std::uint64_t>(entry, {"owner", "start"});
  if (!skill || !run || !boot || !kind || !stage || !pid || !start) return std::nullopt;
  // The target is rebuilt from the key, so it has the key's spelling of the folder, which may
  // differ from the one the operation was begun with.
  SkillOp op{fs::path(key), *skill, *kind, *run, RunOwner{*pid, *start, *boot}};
  op.stage = *stage;
  if (const std::string* earlier = find_json_text(entry, {"earlier"})) op.earlier = fs::path(*earlier);
  // Compared as JSON rather than converted to bool, so a value of another type, such as 1 or
  // "true", reads as false instead of throwing.
  op.in_place = entry.value("in_place", json(false)) == json(true);
  op.script = entry.value("script", json(false)) == json(true);
  op.group = number_at<pid_t>(entry, {"group"});
  return op;
}

// Changes the entry of `target` when there is one.
void change_op(std::string_view home, const fs::path& target, const std::function<void(json&)>& change) {
  (void)edit_skill_records(home, [&](json& records) {
    // Looked up with find, since [] would add an entry: a note that comes after the operation has
    // ended must not leave a partial one behind. Nothing is written back in that case.
    const auto it = records["operations"].find(skill_record_key(target));
    if (it == records["operations"].end()) return false;
    change(*it);
    return true;
  });
}

}  // namespace

std::string_view skill_op_caller(SkillOpKind kind) {
  constexpr std::string_view callers[] = {"install_custom_skill", "register_custom_skill",
                                          "check_and_update_skill_versions", "uninstall_custom_skill",
                                          "cleanup_deprecated_skills"};
  return callers[static_cast<int>(kind)];
}

std::string_view skill_op_kind_text(SkillOpKind kind) { return kKinds[static_cast<int>(kind)]; }

bool is_skill_removal(SkillOpKind kind) { return kind == SkillOpKind::uninstall || kind == SkillOpKind::cleanup; }

// Only builds the value, with this program as owner; the folder is not claimed until
// begin_skill_ops has recorded it.
SkillOp new_skill_op(const fs::path& target, std::string_view skill, SkillOpKind kind, const std::string& run) {
  return SkillOp{target, std::string(skill), kind, run, this_program()};
}

fs::path new_earlier_copy_path(const fs::path& target) {
  for (;;) {
    // For a target skills/notes this gives skills/.notes.earlier- and up to 12 characters of a
    // fresh run id, beside the target and under a hidden name.
    fs::path path =
        target.parent_path() / fmt::format(".{}.earlier-{}", target.filename().string(), new_skill_run().substr(0, 12));
    // A rename onto an empty folder would replace it: never onto anything.
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // taken.
    if (!fs::exists(fs::symlink_status(path, ec))) return path;
  }
}

std::string unrecorded_text(SkillOpKind kind, std::string_view name, std::string_view cause) {
  return fmt::format("Cannot record the {} of \"{}\": {}", skill_op_kind_text(kind), name, cause);
}

namespace {

std::string being_changed_text(std::string_view skill, const fs::path& target) {
  return fmt::format("Skill \"{}\" at {} is being changed by another operation right now; try again once it has "
                     "finished",
                     skill, target.string());
}

}  // namespace

// An early answer only: another program may begin on the folder right after it, so begin_skill_ops
// checks again under the lock. An entry whose owner no longer runs does not block the target.
Result<void> check_target_free(std::string_view home, std::string_view skill, const fs::path& target) {
  const std::optional<SkillOp> held = find_skill_op(home, target);
  if (held && still_running(held->owner)) return Err(being_changed_text(skill, target));
  return {};
}

TakenOps take_over_interrupted_ops(std::string_view home, std::optional<std::string_view> skill) {
  TakenOps taken;
  Result<void> written = edit_skill_records(home, [&](json& records) {
    // Starts afresh on each run of the callback, so the list holds only what this run claimed.
    taken.ops.clear();
    for (auto& [key, entry] : records["operations"].items()) {
      std::optional<SkillOp> op = op_of(key, entry);
      if (!op || (skill && op->skill != *skill) || still_running(op->owner)) continue;
      // Only the entry gets the new owner. The operation handed back was read before this and
      // still names the old one; its run is the same in both.
      entry["owner"] = owner_json(this_program());
      taken.ops.push_back(std::move(*op));
    }
    return !taken.ops.empty();
  });
  // The operations found are returned even when the claim could not be written, so the caller has
  // to look at held before treating them as its own.
  taken.held = static_cast<bool>(written);
  if (!written && !taken.ops.empty())
    log_warn("skills", fmt::format("skill install records: cannot take over the interrupted operations: {}",
                                   written.error()));
  return taken;
}

void leave_skill_op(std::string_view home, const SkillOp& op) {
  change_op(home, op.target, [&](json& entry) {
    // Another operation may have replaced the entry on this folder since; its run differs, and its
    // owner must stay. A missing run reads as null and matches no run text.
    if (entry.value("run", json()) != json(op.run)) return;
    // The entry stays, but no longer names this program although it is still running, so that
    // take_over_interrupted_ops can claim it.
    entry["owner"] = owner_json(RunOwner{});
  });
}

// True means the entry has been given up, so the caller has to stop there and neither finish nor
// undo the change itself.
bool leave_if_quitting(std::string_view home, const SkillOp& op) {
  if (!program_quitting()) return false;
  log_warn("skills", fmt::format("{}: the program is quitting — the {} of {} at {} is left for the next start",
                                 skill_op_caller(op.kind), skill_op_kind_text(op.kind), op.skill, op.target.string()));
  leave_skill_op(home, op);
  return true;
}

std::string left_for_next_start_text(const SkillOp& op) {
  // As the next start goes on with it: an update or a removal is finished,
  // an install or a registration rolled back.
  const bool finished = op.kind == SkillOpKind::update || is_skill_removal(op.kind);
  return fmt::format("Mossling is quitting; its next start {} the {} of \"{}\"",
                     finished ? "finishes" : "puts back what changed in", skill_op_kind_text(op.kind), op.skill);
}

Result<void> begin_skill_ops(std::string_view home, std::span<const SkillOp> ops) {
  std::optional<SkillOp> busy;
  Result<void> written = edit_skill_records(home, [&](json& records) {
    json& entries = records["operations"];
    // All targets are checked before any is written: if the second of three is busy, the first is
    // not recorded either. An entry that cannot be read, or whose owner is gone, does not count as
    // busy and is replaced below.
    for (const SkillOp& op : ops) {
      const std::string key = skill_record_key(op.target);
      if (entries.contains(key)) {
        std::optional<SkillOp> held = op_of(key, entries[key]);
        if (held && still_running(held->owner)) {
          busy = op;
          return false;
        }
      }
    }
    for (const SkillOp& op : ops) entries[skill_record_key(op.target)] = op_json(op);
    return true;
  });
  // Looked at before the write result, because a busy target ends the edit by declining to write,
  // which is no write error.
  if (busy) return Err(being_changed_text(busy->skill, busy->target));
  if (!written && !ops.empty()) return Err(unrecorded_text(ops.front().kind, ops.front().skill, written.error()));
  return written;
}

std::vector<SkillOp> recorded_skill_ops(std::string_view home, std::optional<std::string_view> skill) {
  std::vector<SkillOp> ops;
  const json records = read_skill_records(home);
  // Reading a missing key of a const object with [] is undefined; this relies on
  // read_skill_records always giving both objects.
  for (const auto& [key, entry] : records["operations"].items()) {
    std::optional<SkillOp> op = op_of(key, entry);
    if (!op) {
      log_warn("skills", fmt::format("skill install records: passing over an operation on {} it cannot read", key));
      continue;
    }
    if (!skill || op->skill == *skill) ops.push_back(std::move(*op));
  }
  return ops;
}

std::optional<SkillOp> find_skill_op(std::string_view home, const fs::path& target) {
  const json records = read_skill_records(home);
  const std::string key = skill_record_key(target);
  const auto it = records["operations"].find(key);
  if (it == records["operations"].end()) return std::nullopt;
  // An entry that cannot be read looks the same as none here, and unlike in recorded_skill_ops it
  // is not logged.
  return op_of(key, *it);
}

// The keys have the form skill_record_key gives, so a folder has to be turned into its key before
// it is looked up in this set.
std::set<std::string> waiting_earlier_copies(std::string_view home) {
  std::set<std::string> keys;
  for (const SkillOp& op : recorded_skill_ops(home))
    if (op.earlier) keys.insert(skill_record_key(*op.earlier));
  return keys;
}

void note_skill_script(std::string_view home, const fs::path& target, std::optional<pid_t> group) {
  change_op(home, target, [&](json& entry) {
    entry["script"] = true;
    // Without a group the old number is removed, or the entry would go on naming the process group
    // of a previous script.
    if (group) entry["group"] = *group;
    else entry.erase("group");
  });
}

// Undoes note_skill_script: both the flag and the group return to what `before` held, including
// having no group at all.
void restore_skill_script(std::string_view home, const SkillOp& before) {
  change_op(home, before.target, [&](json& entry) {
    entry["script"] = before.script;
    if (before.group) entry["group"] = *before.group;
    else entry.erase("group");
  });
}

void set_skill_op_stage(std::string_view home, const fs::path& target, SkillOpStage stage) {
  change_op(home, target, [&](json& entry) { entry["stage"] = std::string(kStages[static_cast<int>(stage)]); });
}

void end_skill_op(std::string_view home, const fs::path& target) {
  (void)edit_skill_records(home, [&](json& records) {
    // erase gives 0 when there was no entry, and then the file is not rewritten. The copy's own
    // record is left as it is, unlike in settle_skill_ops.
    return records["operations"].erase(skill_record_key(target)) > 0;
  });
}

Result<void> settle_skill_op(std::string_view home, const fs::path& target, const std::optional<json>& copy,
                             bool earlier_left) {
  // The span points at this local, which outlives the call that uses it.
  const SettledCopy one{target, copy, earlier_left};
  return settle_skill_ops(home, std::span(&one, 1));
}

Result<void> settle_skill_ops(std::string_view home, std::span<const SettledCopy> settled) {
  // The copy records and the operation entries change in one write, so the file cannot show a
  // settled copy with its operation still at the old stage, or the reverse. Several copies are
  // settled together or not at all.
  return edit_skill_records(home, [&](json& records) {
    json& entries = records["operations"];
    for (const SettledCopy& s : settled) {
      const std::string key = skill_record_key(s.target);
      // No copy given means the folder is no longer recorded as one, as after a removal.
      if (s.copy) records["copies"][key] = *s.copy;
      else records["copies"].erase(key);
      if (!s.earlier_left) {
        // With the earlier copy still on disk the entry is kept at "finishing" instead, so its
        // "earlier" path stays known and waiting_earlier_copies goes on listing it.
        entries.erase(key);
      } else if (entries.contains(key)) {
        entries[key]["stage"] = std::string(kStages[static_cast<int>(SkillOpStage::finishing)]);
        entries[key].erase("group");
      }
    }
    return true;
  });
}

}  // namespace mossling
