/*
 * Builds the skill lists the page shows, as JSON: the hub's skills merged with the installed ones,
 * and the skills in one agent's workspace. Both commands list folders, turn each folder that
 * qualifies into a record through build_custom_skill_info, sort the records by folder name and
 * serialise them. In the merged list the hub is read first and its names are remembered, so an
 * installed copy does not appear a second time. The commands log their failures and answer with an
 * empty array, so the page gets a list either way.
 */
#include "skills/custom_skills.hpp"

#include "skills/install_target.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "setup/agents.hpp"
#include "skills/skill_metadata.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// The error_code overload answers false for a missing or unreadable path instead of throwing.
// Links are followed, so a link to a folder counts as one.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Follows links as well: a link whose target is gone counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The name and description SKILL.md gives, or nothing when the folder is
// passed over.
std::optional<SkillFrontMatter> skill_description(const fs::path& path, std::string_view dir_name,
                                                  bool agent) {
  fs::path skill_md = path / "SKILL.md";
  // Agent skills are held to looser rules: without a SKILL.md, or with an empty name in it, they
  // go by their folder name, while other skills are left out.
  if (!entry_exists(skill_md)) {
    if (!agent) {
      log_warn("skills", fmt::format("build_custom_skill_info: skipping {} - no SKILL.md",
                                     path.string()));
      return std::nullopt;
    }
    log_info("skills", fmt::format("build_custom_skill_info: agent skill {} has no SKILL.md, "
                                   "using dir_name as name",
                                   path.string()));
    return SkillFrontMatter{std::string(dir_name), ""};
  }
  Result<std::string> text = read_skill_file(skill_md);
  // A file that is there but cannot be read drops the skill for agents too; the folder name stands
  // in only for a missing file or an empty name.
  if (!text) {
    log_error("skills", fmt::format("build_custom_skill_info: failed to read SKILL.md at {}: {}",
                                    skill_md.string(), text.error()));
    return std::nullopt;
  }
  SkillFrontMatter found = parse_skill_front_matter(*text);
  if (found.name.empty()) {
    if (!agent) {
      log_warn("skills", fmt::format("build_custom_skill_info: skipping {} - empty name in "
                                     "frontmatter",
                                     path.string()));
      return std::nullopt;
    }
    log_info("skills", fmt::format("build_custom_skill_info: agent skill {} has empty "
                                   "frontmatter name, falling back to dir_name",
                                   path.string()));
    // Only the name is replaced; the description from the front matter stays.
    found.name = dir_name;
  }
  return found;
}

// Folder listings come in no set order, so sorting keeps the page's list from shuffling between
// calls. Names compare byte by byte, which puts "Zeta" before "alpha".
void sort_by_dir_name(std::vector<CustomSkillInfo>& skills) {
  std::stable_sort(skills.begin(), skills.end(),
                   [](const CustomSkillInfo& a, const CustomSkillInfo& b) {
                     return a.dir_name < b.dir_name;
                   });
}

// One entry of a folder listing: its path and its name as text.
struct FolderEntry {
  // The path keeps the name's raw bytes for reaching the files, while the text form is for
  // comparing, logging and JSON and may differ when the name is not valid UTF-8.
  fs::path path;
  std::string name;
};

// The folder's entries in listing order; entries that cannot be read are
// passed over. The error is the system's text.
Result<std::vector<FolderEntry>> list_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(ec.message());
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure midway ends the listing, and what was read until then is still returned as a
    // success. Only a folder that cannot be opened gives an error.
    if (ec) break;
    entries.push_back({it->path(), utf8_lossy(it->path().filename().string())});
  }
  return entries;
}

// Adds the folder to the error, since collect_custom_skills lists two folders and its caller could
// not tell which one failed.
Result<std::vector<FolderEntry>> list_or_fail(const fs::path& dir) {
  Result<std::vector<FolderEntry>> entries = list_folder(dir);
  if (!entries) return Err(fmt::format("read_dir {}: {}", dir.string(), entries.error()));
  return entries;
}

}  // namespace

ordered_json custom_skill_info_json(const CustomSkillInfo& info) {
  ordered_json out = ordered_json::object();
  out["name"] = info.name;
  out["dir_name"] = info.dir_name;
  out["description"] = info.description;
  out["source"] = info.source;
  out["install_status"] = info.install_status;
  out["has_install_script"] = info.has_install_script;
  out["has_uninstall_script"] = info.has_uninstall_script;
  // The key is present even without metadata, as null, so the page sees the same set of keys for
  // each skill.
  out["metadata"] = info.metadata ? skill_metadata_json(*info.metadata) : ordered_json(nullptr);
  return out;
}

ordered_json custom_skill_list_json(const std::vector<CustomSkillInfo>& skills) {
  ordered_json out = ordered_json::array();
  for (const CustomSkillInfo& info : skills) out.push_back(custom_skill_info_json(info));
  return out;
}

// Returns nothing for a folder that is no skill. The source "agent" also selects the looser rules
// of skill_description; list_agent_skills puts the final source in its place afterwards.
std::optional<CustomSkillInfo> build_custom_skill_info(const fs::path& path,
                                                       const std::string& dir_name,
                                                       const fs::path& compare_dir,
                                                       std::string_view source) {
  // Listings hold plain files too, and those are passed over here without a log line.
  if (!is_dir(path)) return std::nullopt;
  std::optional<SkillFrontMatter> described = skill_description(path, dir_name, source == "agent");
  if (!described) return std::nullopt;
  CustomSkillInfo info{.name = std::move(described->name),
                       .dir_name = dir_name,
                       .description = std::move(described->description),
                       .source = std::string(source)};
  // Installed means that compare_dir has a folder of the same name; contents and versions are not
  // compared. With "notes" in the hub, a "notes" folder under the installed skills is enough. A
  // skill listed from compare_dir itself normally finds itself there.
  info.install_status = is_dir(compare_dir / dir_name) ? "installed" : "available";
  info.has_install_script = entry_exists(path / "install.sh");
  info.has_uninstall_script = entry_exists(path / "uninstall.sh");
  if (entry_exists(path / "metadata.json")) {
    // An invalid file leaves the record without metadata, silently.
    if (Result<SkillMetadata> m = read_skill_metadata(path / "metadata.json"))
      info.metadata = std::move(*m);
  }
  log_info("skills", fmt::format("build_custom_skill_info: found skill name={} dir={} "
                                 "install_status={} has_install_script={} "
                                 "has_uninstall_script={} has_metadata={}",
                                 info.name, info.dir_name, info.install_status,
                                 info.has_install_script, info.has_uninstall_script,
                                 info.metadata.has_value()));
  return info;
}

// The hub goes first because its record wins over an installed copy of the same name. Without a
// hub folder the list holds installed skills only. If either folder exists but cannot be listed,
// the whole call fails and no partial list is returned.
Result<std::vector<CustomSkillInfo>> collect_custom_skills(std::string_view home,
                                                           const std::optional<fs::path>& hub_dir,
                                                           const fs::path& installed) {
  std::vector<CustomSkillInfo> skills;
  std::set<std::string> seen;
  if (hub_dir) {
    Result<std::vector<FolderEntry>> entries = list_or_fail(*hub_dir);
    if (!entries) return Err(entries.error());
    for (const FolderEntry& entry : *entries) {
      // Skipped before its name is remembered, so an installed folder of that name is judged on
      // its own below: hidden when managed, listed as "user" when not.
      if (is_deprecated_skill_name(entry.name)) continue;
      std::optional<CustomSkillInfo> info =
          build_custom_skill_info(entry.path, entry.name, installed, "mossling");
      // A hub folder that yields no record does not claim its name, so an installed skill of that
      // name can still be listed.
      if (!info) continue;
      // Seen even when hidden, so that an installed copy stays hidden too.
      seen.insert(entry.name);
      // Only an explicit true hides the skill; a file that leaves the field unset does not.
      if (info->metadata && info->metadata->agent_only == true) continue;
      skills.push_back(std::move(*info));
    }
  }
  // A missing folder just means that nothing is installed yet, so it is no error.
  if (is_dir(installed)) {
    Result<std::vector<FolderEntry>> entries = list_or_fail(installed);
    if (!entries) return Err(entries.error());
    // Fetched once before the loop; its entries are compared by skill_record_key, not by folder
    // name.
    const std::set<std::string> waiting = waiting_earlier_copies(home);
    for (const FolderEntry& entry : *entries) {
      // An earlier copy waiting while its skill is reinstalled is no skill of
      // its own, nor what a stopped uninstall left.
      if (waiting.contains(skill_record_key(entry.path)) || is_stopped_removal(entry.name)) continue;
      const bool managed = is_mossling_managed_skill(home, entry.path);
      // A user's own skill may carry a deprecated name and stays listed; only a managed one is
      // hidden.
      if (is_deprecated_skill_name(entry.name) && managed) continue;
      // The hub's record already stands for this skill, with its status read from this same
      // folder. For an agent-only hub skill, this is the step that hides the installed copy.
      if (seen.contains(entry.name)) continue;
      const char* source = managed ? "mossling" : "user";
      std::optional<CustomSkillInfo> info =
          build_custom_skill_info(entry.path, entry.name, installed, source);
      if (info) skills.push_back(std::move(*info));
    }
  }
  // Hub and installed records were added one group after the other; sorting mixes them into one
  // order.
  sort_by_dir_name(skills);
  return skills;
}

namespace commands {

// Failing to read the environment or to list a folder gives an empty array, not an error, so the
// log is where to tell a failure from having no skills. An unresolved hub is milder: the installed
// skills are still listed.
Result<ordered_json> list_custom_skills(CommandContext&) {
  log_info("skills", "list_custom_skills called");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) {
    log_error("skills", fmt::format("list_custom_skills: Env::from_process failed: {}",
                                    env.error()));
    return ordered_json::array();
  }
  std::optional<fs::path> hub;
  if (Result<fs::path> resolved = resolve_skills_dir()) {
    log_info("skills", fmt::format("list_custom_skills: resolved skills_dir={}",
                                   resolved->string()));
    hub = std::move(*resolved);
  } else {
    log_warn("skills", fmt::format("list_custom_skills: resolve_skills_dir failed (skill hub not "
                                   "synced yet?): {} — falling back to installed skills only",
                                   resolved.error()));
  }
  // Serves both as the second folder to list and as the place where hub skills are looked up for
  // their install status.
  fs::path installed = installed_skills_base(env->home);
  log_info("skills", fmt::format("list_custom_skills: installed_base={}", installed.string()));
  Result<std::vector<CustomSkillInfo>> skills = collect_custom_skills(env->home, hub, installed);
  if (!skills) {
    log_error("skills", fmt::format("list_custom_skills: collect_custom_skills failed: {}",
                                    skills.error()));
    return ordered_json::array();
  }
  log_info("skills", fmt::format("list_custom_skills: returning {} skills", skills->size()));
  return custom_skill_list_json(*skills);
}

// Reads the "skills" folder inside the agent's workspace. Unlike the merged list, it filters out
// neither deprecated names nor agent-only skills.
Result<ordered_json> list_agent_skills(CommandContext& ctx) {
  const std::string& agent_id = ctx.text("agentId");
  log_info("skills", fmt::format("list_agent_skills called: agent_id={}", agent_id));
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) {
    log_error("skills", fmt::format("list_agent_skills: Env::from_process failed: {}",
                                    env.error()));
    return ordered_json::array();
  }
  Result<std::string> workspace = resolve_workspace_path_for_agent(env->home, agent_id);
  if (!workspace) {
    log_warn("skills", fmt::format("list_agent_skills: resolve_workspace_path_for_agent failed: "
                                   "{}",
                                   workspace.error()));
    return ordered_json::array();
  }
  fs::path dir = fs::path(*workspace) / "skills";
  // An agent without this folder simply has no skills, so it is logged as information and kept
  // apart from the read error below.
  if (!is_dir(dir)) {
    log_info("skills", fmt::format("list_agent_skills: no skills/ dir at {}", dir.string()));
    return ordered_json::array();
  }
  Result<std::vector<FolderEntry>> entries = list_folder(dir);
  if (!entries) {
    log_error("skills", fmt::format("list_agent_skills: read_dir failed for {}: {}", dir.string(),
                                    entries.error()));
    return ordered_json::array();
  }
  std::vector<CustomSkillInfo> skills;
  const std::set<std::string> waiting = waiting_earlier_copies(env->home);
  for (const FolderEntry& entry : *entries) {
    // The same leftovers of reinstalls and stopped uninstalls are passed over as in
    // collect_custom_skills.
    if (waiting.contains(skill_record_key(entry.path)) || is_stopped_removal(entry.name)) continue;
    // The folder is compared with itself, so the status normally reads "installed": what lies in
    // the workspace is in place already.
    std::optional<CustomSkillInfo> info = build_custom_skill_info(entry.path, entry.name, dir, "agent");
    if (!info) continue;
    // Here the author named in metadata.json decides the source, not is_mossling_managed_skill as
    // in the merged list. A skill with missing or invalid metadata therefore counts as the user's.
    bool own = info->metadata && info->metadata->author == "mossling";
    info->source = own ? "mossling" : "user";
    skills.push_back(std::move(*info));
  }
  sort_by_dir_name(skills);
  log_info("skills", fmt::format("list_agent_skills: returning {} skills for agent={}",
                                 skills.size(), agent_id));
  return custom_skill_list_json(skills);
}

}  // namespace commands

}  // namespace mossling
