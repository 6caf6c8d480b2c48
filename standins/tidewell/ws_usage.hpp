#pragma once
// sessions.usage: token and message counts summed from every transcript of the
// state directory (the gateway's own runs and any written fixtures), plus a
// fixture that tests post, merged on top.
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ws_methods.hpp"

namespace tidewell_standin {

class UsageFixtures {
 public:
  // A payload of the sessions.usage shape; its numbers add to the counted ones.
  void set(nlohmann::json fixture);
  nlohmann::json get() const;

 private:
  mutable std::mutex mu_;
  nlohmann::json fixture_ = nlohmann::json::object();
};

MethodResult sessions_usage(const std::filesystem::path& state_dir, const UsageFixtures& fixtures,
                            const nlohmann::json& params);

}  // namespace tidewell_standin
