#pragma once
// What a channel set-up changed in tidewell.json, so that a set-up that is
// cancelled or fails can put it back, and the order of the calls that start
// and end a channel's set-up, so that a late step of an older one never
// undoes a newer one.
//
//   ChannelSetUpCall call = begin_channel_setup_call(home, "telegram");
//   ... checks that need no lock ...
//   ChannelSetUpHold held = call.hold();            // one set-up step at a time
//   if (!call.is_latest()) ...                      // a later call came: step aside
//   held.edit_config(paths, change);                // recorded
//   ... a step fails ...  held.put_back_own();      // as it was, where still as left
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

using JsonPath = std::vector<std::string>;

// The values a set-up changed, each with the value it had before (absent or
// a value) and the one the set-up left.
class ConfigChanges {
 public:
  // Runs `edit` on `root` and records how it changed the values at `paths`
  // (only those); answers what `edit` answers.
  Result<bool> record(json& root, const std::vector<JsonPath>& paths,
                      const std::function<Result<bool>(json& root)>& edit);

  // A later set-up's changes join these: a value both changed keeps the
  // value from before the first and the one the later left, unless it was
  // changed by someone else in between: then the value the later one found
  // is the one to put back.
  void merge_later(const ConfigChanges& later);

  // Puts back every value that is still the one the set-up left (a value
  // changed since stays as it is), and removes the objects the set-up made
  // on the way that are empty again. Answers whether `root` changed.
  bool put_back(json& root) const;

  bool empty() const { return changes_.empty(); }

  // The changes as JSON, and back: a list of {path, before (absent when the
  // key was absent), after, madeFrom, madeOver (when there was one)}. Anything of another shape reads as
  // an error.
  json to_json() const;
  static Result<ConfigChanges> from_json(const json& value);

 private:
  struct Change {
    JsonPath path;
    std::optional<json> before;  // nullopt: the key was absent
    json after;
    // The objects on the way from this level on did not exist before; the
    // first of them took the place of this value (a null), if any.
    std::size_t made_from = 0;
    std::optional<json> made_over;
  };
  std::vector<Change> changes_;
};

class ChannelSetUpCall;
// The set-up state of one channel of one configuration file.
struct ChannelSetUpState;

// The set-up of one channel held for one step: while it is held no other call
// of that channel's set-up runs a step.
class ChannelSetUpHold {
 public:
  // One edit of home's tidewell.json (edit_tidewell_config), whose changes
  // to `paths` become this call's: they join the changes a set-up before it
  // left in place.
  Result<bool> edit_config(const std::vector<JsonPath>& paths,
                           const std::function<Result<bool>(json& root)>& change);
  // A step of the set-up that another program does (the gateway's command
  // line), run while it is held: what it changes at `paths` is noted as this
  // call's too.
  void note_step(const std::vector<JsonPath>& paths, const std::function<void()>& step);
  // This call's set-up failed or stepped aside: its changes (with those it
  // took over) go back, unless a later call has taken them over since.
  Result<bool> put_back_own();
  // The set-up is being undone whoever made it: every change recorded goes back.
  Result<bool> put_back_all();
  // This call's set-up is complete: its changes stay and are forgotten,
  // unless a later call has taken them over since.
  void settle_own();

 private:
  friend class ChannelSetUpCall;
  ChannelSetUpHold(std::shared_ptr<ChannelSetUpState> state, std::string home, std::uint64_t number);
  Result<bool> put_back(bool own_only);

  std::shared_ptr<ChannelSetUpState> state_;
  std::unique_lock<std::mutex> step_;
  std::string home_;
  std::uint64_t number_;
};

// One call that changes a channel's set-up, numbered in the order the calls came.
class ChannelSetUpCall {
 public:
  // Waits until no other call of this channel's set-up runs a step.
  ChannelSetUpHold hold() const;
  // No later call of this channel's set-up has begun.
  bool is_latest() const;

 private:
  friend ChannelSetUpCall begin_channel_setup_call(std::string_view home, std::string_view channel);

// The set-up of `channel` is complete (whoever made it): what it changed is
// the user's channel now, no longer something a cancel puts back. Waits for
// a step under way; takes no number, so a set-up call under way goes on.
void settle_channel_setup(std::string_view home, std::string_view channel);
  ChannelSetUpCall(std::shared_ptr<ChannelSetUpState> state, std::string home, std::uint64_t number)
      : state_(std::move(state)), home_(std::move(home)), number_(number) {}

  std::shared_ptr<ChannelSetUpState> state_;
  std::string home_;
  std::uint64_t number_;
};

// A new call of `channel`'s set-up for home's tidewell.json, numbered after
// every call before it.
//
// What a set-up changed and has not yet put back or settled is also kept in
// home/.mossling/channel-setup-<channel>.json (private, replaced whole), so
// that a program killed half-way through a set-up leaves it to the next call
// of that channel's set-up: the next set-up takes it over, and a cancel puts
// it back.
ChannelSetUpCall begin_channel_setup_call(std::string_view home, std::string_view channel);

// The set-up of `channel` is complete (whoever made it): what it changed is
// the user's channel now, no longer something a cancel puts back. Waits for
// a step under way; takes no number, so a set-up call under way goes on.
void settle_channel_setup(std::string_view home, std::string_view channel);

}  // namespace mossling
