#include "channels/channel_setup.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>

#include "channels/channel_config.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

// The object `length` keys down `path` from `root`; nullptr when one on the
// way is missing or not an object.
template <class Json>
Json* object_at(Json& root, const JsonPath& path, std::size_t length) {
  Json* node = &root;
  for (std::size_t i = 0; i < length; ++i) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(path[i]);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node->is_object() ? node : nullptr;
}

const json* value_at(const json& root, const JsonPath& path) {
  const json* parent = object_at(root, path, path.size() - 1);
  if (parent == nullptr) return nullptr;
  auto it = parent->find(path.back());
  return it == parent->end() ? nullptr : &*it;
}

// How many objects on the way to the value at `path` exist.
std::size_t existing_levels(const json& root, const JsonPath& path) {
  std::size_t levels = 0;
  while (levels + 1 < path.size() && object_at(root, path, levels + 1) != nullptr)
    ++levels;
  return levels;
}

}  // namespace

Result<bool> ConfigChanges::record(json& root, const std::vector<JsonPath>& paths,
                                   const std::function<Result<bool>(json& root)>& edit) {
  std::vector<Change> seen;
  for (const JsonPath& path : paths) {
    const json* before = value_at(root, path);
    const std::size_t existing = existing_levels(root, path);
    Change change{path, before ? std::optional<json>(*before) : std::nullopt, json(), existing, std::nullopt};
    // What stands where the first missing object will be made (a null, say).
    if (existing + 1 < path.size()) {
      const json* holder = object_at(root, path, existing);
      auto it = holder->find(path[existing]);
      if (it != holder->end()) change.made_over = *it;
    }
    seen.push_back(std::move(change));
  }
  Result<bool> edited = edit(root);
  if (!edited) return edited;
  for (Change& change : seen) {
    const json* after = value_at(root, change.path);
    if (after == nullptr || (change.before && *change.before == *after)) continue;
    change.after = *after;
    changes_.push_back(std::move(change));
  }
  return edited;
}

void ConfigChanges::merge_later(const ConfigChanges& later) {
  for (const Change& change : later.changes_) {
    auto same = std::find_if(changes_.begin(), changes_.end(),
                             [&](const Change& c) { return c.path == change.path; });
    if (same == changes_.end()) {
      changes_.push_back(change);
    } else if (change.before && *change.before == same->after) {
      same->after = change.after;
    } else {
      // Changed by someone else between the two set-ups: what stood there
      // when the later one came is what a put-back gives back.
      *same = change;
    }
  }
}

bool ConfigChanges::put_back(json& root) const {
  bool changed = false;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    const JsonPath& path = it->path;
    json* parent = object_at(root, path, path.size() - 1);
    if (parent == nullptr) continue;
    auto leaf = parent->find(path.back());
    // Changed since, by the user or anyone else: theirs now.
    if (leaf == parent->end() || *leaf != it->after) continue;
    if (it->before) {
      *leaf = *it->before;
    } else {
      parent->erase(leaf);
    }
    changed = true;
    for (std::size_t level = path.size() - 1; level > it->made_from; --level) {
      json* made = object_at(root, path, level);
      if (made == nullptr || !made->empty()) break;
      json& holder = *object_at(root, path, level - 1);
      if (level == it->made_from + 1 && it->made_over) {
        holder[path[level - 1]] = *it->made_over;
      } else {
        holder.erase(path[level - 1]);
      }
    }
  }
  return changed;
}

json ConfigChanges::to_json() const {
  json list = json::array();
  for (const Change& change : changes_) {
    json item = {{"path", change.path}, {"after", change.after}, {"madeFrom", change.made_from}};
    if (change.before) item["before"] = *change.before;
    if (change.made_over) item["madeOver"] = *change.made_over;
    list.push_back(std::move(item));
  }
  return list;
}

Result<ConfigChanges> ConfigChanges::from_json(const json& value) {
  if (!value.is_array()) return Err("not a list");
  ConfigChanges changes;
  for (const json& item : value) {
    if (!item.is_object()) return Err("an entry is not an object");
    auto path = item.find("path");
    auto after = item.find("after");
    auto made_from = item.find("madeFrom");
    if (path == item.end() || !path->is_array() || path->empty() || after == item.end() ||
        made_from == item.end() || !made_from->is_number_unsigned())
      return Err("an entry lacks its path, after or madeFrom");
    Change change;
    for (const json& key : *path) {
      if (!key.is_string()) return Err("a path holds a key that is not a text");
      change.path.push_back(key.get<std::string>());
    }
    change.made_from = std::min(made_from->get<std::size_t>(), change.path.size() - 1);
    change.after = *after;
    if (auto before = item.find("before"); before != item.end()) change.before = *before;
    if (auto over = item.find("madeOver"); over != item.end()) change.made_over = *over;
    changes.changes_.push_back(std::move(change));
  }
  return changes;
}

struct ChannelSetUpState {
  std::mutex step;
  std::atomic<std::uint64_t> last_number{0};
  // Guarded by `step`: what the set-ups of the channel changed that is still
  // in place, and the call whose set-up it now is (0: none).
  ConfigChanges changes;
  std::uint64_t owner = 0;
  // Where the changes are kept between runs of the program.
  std::filesystem::path record;
};

namespace {

using SetUpState = std::shared_ptr<ChannelSetUpState>;

constexpr std::string_view kService = "channels";

// A record is a short list of values; anything larger is not ours.
constexpr std::uint64_t kMostRecordBytes = 1 << 20;

// What an earlier run of the program left of a set-up; none when there is no
// record, or one that does not read (it is then left for the user to see).
ConfigChanges read_record(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  Result<std::string> text = read_text_file(path, kMostRecordBytes);
  Result<json> value = text ? parse_json(*text) : Result<json>(Err(text.error()));
  Result<ConfigChanges> changes = value ? ConfigChanges::from_json(*value) : Result<ConfigChanges>(Err(value.error()));
  if (changes) return std::move(changes).value();
  log_warn(kService, fmt::format("channel set-up: {} is not read: {}", path.string(), changes.error()));
  return {};
}

// Keeps the record at `path` in step with `changes`: written while there are
// any, removed once there are none.
void keep_record(const std::filesystem::path& path, const ConfigChanges& changes) {
  std::error_code ec;
  if (changes.empty()) {
    std::filesystem::remove(path, ec);
    if (ec) log_warn(kService, fmt::format("channel set-up: cannot remove {}: {}", path.string(), ec.message()));
    return;
  }
  Result<std::string> text = to_pretty_json(changes.to_json());
  Result<void> folder = text ? make_private_folder(path.parent_path()) : Result<void>(Err(text.error()));
  // It holds senders the user allowed: private. Only we write it: a link there is refused.
  Result<void> written = folder ? write_private_file_atomically(path, *text, FinalLink::refuse) : folder;
  if (!written) log_warn(kService, fmt::format("channel set-up: cannot write {}: {}", path.string(), written.error()));
}

void keep_record(const ChannelSetUpState& state) { keep_record(state.record, state.changes); }

// Per configuration file and channel: the changes belong to the file they were made in.
SetUpState setup_state(std::string_view home, std::string_view channel) {
  static std::mutex mu;
  static std::map<std::string, SetUpState> states;
  std::string key = tidewell_config_path(home).string();
  key.append(1, '\0').append(channel);
  std::lock_guard lock(mu);
  SetUpState& state = states[key];
  if (!state) {
    state = std::make_shared<ChannelSetUpState>();
    state->record = std::filesystem::path(home) / ".mossling" / fmt::format("channel-setup-{}.json", channel);
    state->changes = read_record(state->record);
  }
  return state;
}

}  // namespace

ChannelSetUpCall begin_channel_setup_call(std::string_view home, std::string_view channel) {
  SetUpState state = setup_state(home, channel);
  const std::uint64_t number = ++state->last_number;
  return ChannelSetUpCall(std::move(state), std::string(home), number);
}

void settle_channel_setup(std::string_view home, std::string_view channel) {
  SetUpState state = setup_state(home, channel);
  std::lock_guard step(state->step);
  state->changes = ConfigChanges();
  state->owner = 0;
  keep_record(*state);
}

ChannelSetUpHold ChannelSetUpCall::hold() const { return ChannelSetUpHold(state_, home_, number_); }

bool ChannelSetUpCall::is_latest() const { return state_->last_number.load() == number_; }

ChannelSetUpHold::ChannelSetUpHold(std::shared_ptr<ChannelSetUpState> state, std::string home, std::uint64_t number)
    : state_(std::move(state)), step_(state_->step), home_(std::move(home)), number_(number) {}

Result<bool> ChannelSetUpHold::edit_config(const std::vector<JsonPath>& paths,
                                           const std::function<Result<bool>(json& root)>& change) {
  ConfigChanges merged;
  Result<bool> edited = edit_tidewell_config(home_, [&](json& root) {
    ConfigChanges mine;
    Result<bool> changed = mine.record(root, paths, change);
    // What was left in place before is this set-up's to rely on, and to put back.
    merged = state_->changes;
    merged.merge_later(mine);
    // Noted before the file is written: a program killed in between leaves
    // a note of a change never made, which a put-back passes over, rather than
    // a change nobody knows of.
    if (changed && !mine.empty()) keep_record(state_->record, merged);
    return changed;
  });
  if (!edited) {
    keep_record(state_->record, state_->changes);
    return edited;
  }
  state_->changes = std::move(merged);
  state_->owner = number_;
  return edited;
}

void ChannelSetUpHold::note_step(const std::vector<JsonPath>& paths, const std::function<void()>& step) {
  std::optional<json> before = read_channel_config(home_);
  step();
  std::optional<json> after = read_channel_config(home_);
  if (!before || !after) return;
  ConfigChanges made;
  (void)made.record(*before, paths, [&](json& root) -> Result<bool> {
    root = std::move(*after);
    return true;
  });
  if (made.empty()) return;
  state_->changes.merge_later(made);
  state_->owner = number_;
  keep_record(*state_);
}

Result<bool> ChannelSetUpHold::put_back(bool own_only) {
  if (own_only && state_->owner != number_) return false;
  if (state_->changes.empty()) {
    state_->owner = 0;
    keep_record(*state_);
    return false;
  }
  const ConfigChanges& changes = state_->changes;
  Result<bool> edited =
      edit_tidewell_config(home_, [&](json& root) -> Result<bool> { return changes.put_back(root); });
  if (!edited) return edited;
  state_->changes = ConfigChanges();
  state_->owner = 0;
  keep_record(*state_);
  return edited;
}

Result<bool> ChannelSetUpHold::put_back_own() { return put_back(true); }

Result<bool> ChannelSetUpHold::put_back_all() { return put_back(false); }

void ChannelSetUpHold::settle_own() {
  if (state_->owner != number_) return;
  state_->changes = ConfigChanges();
  state_->owner = 0;
  keep_record(*state_);
}

}  // namespace mossling
