/*
 * Turns the two texts of a skill folder into typed values, and metadata back into JSON. For
 * metadata.json the path runs from read_skill_metadata through the size-limited reader to
 * parse_skill_metadata, which refuses repeated keys while parsing and then reads field by field,
 * handing the nested records to read_records; the first error ends the whole parse.
 * skill_metadata_json goes the other way and writes absent values as null, which the parser reads
 * as absent again. The front matter parser stands apart: it is a plain line scan that cannot fail
 * and gives empty texts instead.
 */
#include "skills/skill_metadata.hpp"

#include <fmt/format.h>

#include "core/json_repeats.hpp"
#include "core/unicode.hpp"
#include "core/outside_file.hpp"
#include "skills/json_fields.hpp"

namespace mossling {

namespace {

using skill_files::FieldReader;

Result<SkillPermission> read_permission(const json& entry) {
  // The caller has only checked that the list is a list, so each entry's own type is checked here:
  // [1] fails on its first entry.
  if (!entry.is_object()) return Err("permissions: invalid type, expected an object");
  FieldReader r(entry, "permissions");
  SkillPermission p;
  MOSSLING_READ_FIELD(p.id, r.required_text("id"));
  MOSSLING_READ_FIELD(p.label, r.required_text("label"));
  MOSSLING_READ_FIELD(p.check_command, r.required_text("check_command"));
  MOSSLING_READ_FIELD(p.settings_url, r.text("settings_url"));
  MOSSLING_READ_FIELD(p.tcc_service, r.text("tcc_service"));
  MOSSLING_READ_FIELD(p.target_bundle_id, r.text("target_bundle_id"));
  return p;
}

Result<ReadinessCheck> read_readiness_check(const json& object) {
  // The object check is not repeated here, because read_records passes on only a value that was
  // already checked to be an object.
  FieldReader r(object, "readiness_check");
  ReadinessCheck check;
  MOSSLING_READ_FIELD(check.command, r.required_text("command"));
  MOSSLING_READ_FIELD(check.label, r.text("label"));
  return check;
}

Result<void> read_records(const FieldReader& r, SkillMetadata& m) {
  const json* permissions = nullptr;
  MOSSLING_READ_FIELD(permissions, r.nested("permissions", &json::is_array, "a list"));
  if (permissions != nullptr) {
    // Made before the loop so that an empty list stays present and is written back as [], while a
    // missing or null one stays absent and becomes null.
    m.permissions.emplace();
    for (const json& entry : *permissions) {
      Result<SkillPermission> p = read_permission(entry);
      if (!p) return Err(p.error());
      m.permissions->push_back(std::move(*p));
    }
  }
  const json* check = nullptr;
  MOSSLING_READ_FIELD(check, r.nested("readiness_check", &json::is_object, "an object"));
  if (check != nullptr) {
    Result<ReadinessCheck> read = read_readiness_check(*check);
    if (!read) return Err(read.error());
    m.readiness_check = std::move(*read);
  }
  return {};
}

// The metadata object and its records refuse repeated keys; values of
// unknown keys are not looked at.
bool refuses_repeat(const JsonPlace& place, std::string_view) {
  // A place is the path of the object holding the key, empty for the root, with "[]" for any list
  // element. A second "id" in a permission is at permissions, [] and is refused; a repeat inside
  // an unknown key "x" is at x and passes.
  if (place.empty()) return true;
  if (place.size() == 1) return place[0] == "readiness_check";
  return place.size() == 2 && place[0] == "permissions" && place[1] == "[]";
}

template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json permission_json(const SkillPermission& p) {
  ordered_json out = ordered_json::object();
  out["id"] = p.id;
  out["label"] = p.label;
  out["check_command"] = p.check_command;
  out["settings_url"] = or_null(p.settings_url);
  out["tcc_service"] = or_null(p.tcc_service);
  out["target_bundle_id"] = or_null(p.target_bundle_id);
  return out;
}

}  // namespace

Result<SkillMetadata> parse_skill_metadata(std::string_view text) {
  // Repeats have to be caught during parsing: the finished object holds one value per key and no
  // longer shows them.
  Result<json> root = parse_json_refusing_repeats(text, refuses_repeat);
  if (!root) return Err(root.error());
  if (!root->is_object()) return Err("invalid type: expected a metadata object");
  FieldReader r(*root, "metadata");
  SkillMetadata m;
  MOSSLING_READ_FIELD(m.display_name, r.text("display_name"));
  MOSSLING_READ_FIELD(m.icon, r.text("icon"));
  MOSSLING_READ_FIELD(m.version, r.text("version"));
  MOSSLING_READ_FIELD(m.category, r.text("category"));
  MOSSLING_READ_FIELD(m.author, r.text("author"));
  MOSSLING_READ_FIELD(m.dev_only, r.boolean("dev_only"));
  MOSSLING_READ_FIELD(m.agent_only, r.boolean("agent_only"));
  MOSSLING_READ_FIELD(m.whitelist, r.texts("whitelist"));
  if (Result<void> records = read_records(r, m); !records) return Err(records.error());
  MOSSLING_READ_FIELD(m.exclude, r.texts("exclude"));
  return m;
}

Result<std::string> read_skill_file(const std::filesystem::path& file) {
  return read_outside_text(file, kMaxSkillFileBytes);
}

Result<SkillMetadata> read_skill_metadata(const std::filesystem::path& file) {
  Result<std::string> text = read_skill_file(file);
  if (!text) return Err(text.error());
  return parse_skill_metadata(*text);
}

ordered_json skill_metadata_json(const SkillMetadata& m) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the output.
  ordered_json out = ordered_json::object();
  out["display_name"] = or_null(m.display_name);
  out["icon"] = or_null(m.icon);
  out["version"] = or_null(m.version);
  out["category"] = or_null(m.category);
  out["author"] = or_null(m.author);
  out["dev_only"] = or_null(m.dev_only);
  out["agent_only"] = or_null(m.agent_only);
  out["whitelist"] = or_null(m.whitelist);
  if (m.permissions) {
    ordered_json list = ordered_json::array();
    for (const SkillPermission& p : *m.permissions) list.push_back(permission_json(p));
    out["permissions"] = std::move(list);
  } else {
    out["permissions"] = nullptr;
  }
  if (m.readiness_check) {
    out["readiness_check"] = {{"command", m.readiness_check->command},
                              {"label", or_null(m.readiness_check->label)}};
  } else {
    out["readiness_check"] = nullptr;
  }
  out["exclude"] = or_null(m.exclude);
  return out;
}

SkillFrontMatter parse_skill_front_matter(std::string_view text) {
  SkillFrontMatter found;
  bool first = true;
  while (!text.empty() || first) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no line feed. Without this case npos + 1 would wrap to 0 and the same
    // line would be read again without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_ws(line);
    if (first) {
      // The marker has to be the very first line; even a blank line before it means no front
      // matter.
      if (line != "---") return found;
      first = false;
      continue;
    }
    if (line == "---") break;
    // 5 and 12 are the lengths of the keys with their colons: "name: Notes" leaves " Notes",
    // trimmed to "Notes". The line is already trimmed, so an indented key counts too, and a later
    // bare "name:" empties an earlier name.
    if (line.starts_with("name:")) found.name = trim_unicode_ws(line.substr(5));
    if (line.starts_with("description:")) found.description = trim_unicode_ws(line.substr(12));
  }
  return found;
}

}  // namespace mossling
