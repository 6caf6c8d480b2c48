/*
 * Turns the table that the gateway's command line prints into JSON for the interface. The command
 * runs the listing, loads the first usable index and hands both to the parser, which cuts lines
 * into cells and feeds them to a row reader. That reader keeps at most one entry open, because a
 * description can wrap over several rows, and stores the gathered text only when the entry closes.
 * The index is consulted as a ready row opens, so it has to be loaded before parsing.
 */
#include "skills/skill_catalogue.hpp"

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_runner.hpp"
#include "core/ascii.hpp"
#include "core/env.hpp"
#include "core/json_repeats.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"
#include "skills/json_fields.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

using skill_files::FieldReader;

// Three bytes in UTF-8, so cells are cut by the constant's size and not by one character.
constexpr std::string_view kCellBar = "│";     // U+2502
constexpr std::string_view kReadyMark = "✓";   // U+2713

Result<MasterSkillMetadataEntry> read_master_entry(const std::string& name, const json& value) {
  if (!value.is_object()) return Err(fmt::format("{}: invalid type, expected an object", name));
  FieldReader r(value, name);
  MasterSkillMetadataEntry entry;
  MOSSLING_READ_FIELD(entry.display_name, r.text("display_name"));
  MOSSLING_READ_FIELD(entry.icon, r.text("icon"));
  MOSSLING_READ_FIELD(entry.version, r.text("version"));
  MOSSLING_READ_FIELD(entry.dev_only, r.boolean("dev_only"));
  return entry;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The cells of one table line: the text before the first bar is cell 0.
std::vector<std::string_view> split_cells(std::string_view line) {
  // The views point into the caller's text, which has to outlive them. For "│ ✓ ready │ web │" the
  // result is "", "✓ ready", "web" and "": the closing bar leaves an empty last cell.
  std::vector<std::string_view> cells;
  for (;;) {
    std::size_t bar = line.find(kCellBar);
    cells.push_back(trim_unicode_ws(line.substr(0, bar)));
    if (bar == std::string_view::npos) return cells;
    line.remove_prefix(bar + kCellBar.size());
  }
}

// Reads the table row by row. A ready row opens an entry; rows below it with
// empty Status and Skill cells carry the rest of its wrapped description,
// until a row with another status closes it.
class TableReader {
 public:
  explicit TableReader(const MasterSkillMetadata& metadata) : metadata_(metadata) {}

  void row(std::string_view status, std::string_view skill, std::string_view description,
           std::string_view source) {
    if (status == "Status") return;  // the header
    bool marked = contains(status, kReadyMark);
    if (marked && contains(status, "ready")) return ready_row(skill, description, source);
    if (!open_) {
      if (!status.empty() && !marked) pending_.clear();
      return;
    }
    if (status.empty()) {
      if (skill.empty() && !description.empty()) {
        pending_ += ' ';
        pending_ += description;
      }
    } else if (!marked) {
      // Closing comes first, since it reads the text that is cleared next.
      close();
      pending_.clear();
    }
  }

  // Closes the last entry, whose description is not stored until then, and moves the list out, so
  // the reader is used up afterwards.
  std::vector<ReadySkillEntry> finish() && {
    if (open_) close();
    return std::move(entries_);
  }

 private:
  void ready_row(std::string_view skill, std::string_view description, std::string_view source) {
    if (open_) close();
    std::string name = clean_skill_name(skill);
    pending_ = description;
    const MasterSkillMetadataEntry* entry = nullptr;
    // Only bundled skills are looked up, so a skill from another source with a similar name does
    // not get a bundled skill's icon or version.
    if (source == "tidewell-bundled" && !metadata_.empty())
      entry = find_master_entry(metadata_, name);
    // Stays false on the two early returns below, so the wrapped rows of a skill left out are not
    // added to the entry before it.
    open_ = false;
    if (entry != nullptr && entry->dev_only == true) return;
    if (contains(source, "workspace")) return;
    ReadySkillEntry added{.name = name, .entrypoint = std::string(source)};
    if (entry != nullptr) {
      if (entry->display_name && *entry->display_name != name)
        added.display_name = entry->display_name;
      added.icon = entry->icon.value_or("");
      added.version = entry->version.value_or("");
    }
    entries_.push_back(std::move(added));
    open_ = true;
  }

  // Needs at least one entry; open_ becomes true only right after one is added, which guarantees
  // it.
  void close() {
    entries_.back().description = trim_unicode_ws(pending_);
    open_ = false;
  }

  // Held by reference, so the index has to outlive the reader.
  const MasterSkillMetadata& metadata_;
  std::vector<ReadySkillEntry> entries_;
  bool open_ = false;  // the last entry's description may still grow
  std::string pending_;
};

// The hub's index comes before the one in the resources. A folder that cannot be found only drops
// its own candidate.
std::vector<fs::path> master_metadata_candidates() {
  std::vector<fs::path> candidates;
  if (std::optional<std::string> home = home_text())
    candidates.push_back(skill_hub_dir(*home) / "master-metadata.json");
  if (Result<fs::path> resources = resource_dir())
    candidates.push_back(*resources / "skills" / "master-metadata.json");
  return candidates;
}

}  // namespace

Result<MasterSkillMetadata> parse_master_skill_metadata(std::string_view text) {
  // A place of length one lies inside a single skill's object, where a repeated key is refused; a
  // skill name repeated at the top level does not match and passes.
  auto inside_an_entry = [](const JsonPlace& place, std::string_view) { return place.size() == 1; };
  Result<json> root = parse_json_refusing_repeats(text, inside_an_entry);
  if (!root) return Err(root.error());
  if (!root->is_object()) return Err("invalid type: expected an object of skills");
  MasterSkillMetadata metadata;
  for (const auto& [name, value] : root->items()) {
    Result<MasterSkillMetadataEntry> entry = read_master_entry(name, value);
    if (!entry) return Err(entry.error());
    metadata.insert_or_assign(name, std::move(*entry));
  }
  return metadata;
}

MasterSkillMetadata load_master_skill_metadata(const std::vector<fs::path>& candidates) {
  for (const fs::path& path : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    Result<std::string> text = read_text_file(path);
    Result<MasterSkillMetadata> parsed =
        text ? parse_master_skill_metadata(*text) : Result<MasterSkillMetadata>(Err(text.error()));
    if (parsed) {
      log_info("skills", fmt::format("load_master_skill_metadata: loaded {} entries from {}",
                                     parsed->size(), path.string()));
      return std::move(*parsed);
    }
    log_warn("skills", fmt::format("load_master_skill_metadata: failed to parse {}", path.string()));
  }
  return {};
}

// dev_only and status are constants because the table reader has already dropped the rows for
// which they would differ.
ordered_json ready_skill_entry_json(const ReadySkillEntry& e) {
  ordered_json out = ordered_json::object();
  out["name"] = e.name;
  if (e.display_name) out["display_name"] = *e.display_name;
  out["icon"] = e.icon;
  out["dev_only"] = false;
  out["description"] = e.description;
  out["status"] = "ready";
  out["version"] = e.version;
  out["config_path"] = "";
  out["entrypoint"] = e.entrypoint;
  out["error"] = "";
  return out;
}

// The bytes of an icon are not ASCII letters or digits, so "📦 web-search" gives "web-search". A
// cell without such a character is scanned to its end and returned whole.
std::string clean_skill_name(std::string_view cell) {
  std::size_t start = 0;
  while (start < cell.size() && !(is_ascii_alnum(cell[start]) || cell[start] == '-' ||
                                  cell[start] == '_'))
    ++start;
  std::string_view rest = trim_start_unicode_ws(cell.substr(start));
  return std::string(rest.empty() ? cell : rest);
}

// Only the name is lower-cased; index keys are compared as written. For "web-search-pro" with the
// keys "web" and "web-search", both are beginnings of it and the second wins, 10 characters
// against 3. Equal lengths keep the first in key order. The result points into the index, or is
// null when nothing is related.
const MasterSkillMetadataEntry* find_master_entry(const MasterSkillMetadata& metadata,
                                                  std::string_view name) {
  std::string key = to_lower_full(trim_unicode_ws(name));
  if (auto exact = metadata.find(key); exact != metadata.end()) return &exact->second;
  const MasterSkillMetadataEntry* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [candidate, entry] : metadata) {
    bool related = candidate.starts_with(key) || key.starts_with(candidate);
    if (related && (best == nullptr || candidate.size() > best_length)) {
      best = &entry;
      best_length = candidate.size();
    }
  }
  return best;
}

std::vector<ReadySkillEntry> parse_skills_table(std::string_view output,
                                                const MasterSkillMetadata& metadata) {
  TableReader reader(metadata);
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = trim_unicode_ws(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Border lines and messages mixed in from stderr do not begin with a bar and are skipped.
    if (line.size() < 3 || !line.starts_with(kCellBar)) continue;
    std::vector<std::string_view> cells = split_cells(line);
    // The text before the first bar plus Status, Skill, Description and Source make five.
    if (cells.size() < 5) continue;
    reader.row(cells[1], cells[2], cells[3], cells[4]);
  }
  return std::move(reader).finish();
}

namespace commands {

Result<ordered_json> list_skills(CommandContext&) {
  auto secs = static_cast<std::uint64_t>(timing().skill_list_limit.count());
  CommandResult listed = run_shell_with_timeout(kSkillsListLine, secs);
  ordered_json answer = ordered_json::array();
  if (listed.exit_code != 0) return answer;
  MasterSkillMetadata metadata = load_master_skill_metadata(master_metadata_candidates());
  for (const ReadySkillEntry& entry : parse_skills_table(listed.output, metadata))
    answer.push_back(ready_skill_entry_json(entry));
  return answer;
}

}  // namespace commands

}  // namespace mossling
