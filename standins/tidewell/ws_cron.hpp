#pragma once
// The scheduler as the protocol shows it: cron.status, cron.list (paged, and
// the legacy unpaged form), cron.runs. Jobs and runs are fixtures that tests
// post through the control routes; every change emits a "cron.*" event.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "ws_methods.hpp"

namespace tidewell_standin {

class CronStore {
 public:
  MethodResult status() const;
  MethodResult list(const nlohmann::json& params) const;
  MethodResult runs(const nlohmann::json& params) const;

  // {"action":"add"|"update"|"remove","job":{...}} or {"jobs":[...]} (replace
  // all); answers the events to broadcast.
  mossling::Result<nlohmann::json> change_jobs(const nlohmann::json& body);
  // {"entries":[...]} or one entry; answers the events to broadcast.
  mossling::Result<nlohmann::json> add_runs(const nlohmann::json& body);
  // {"enabled": bool} and any other status fields.
  void set_status(const nlohmann::json& fields);

 private:
  mutable std::mutex mu_;
  nlohmann::json jobs_ = nlohmann::json::array();
  nlohmann::json runs_ = nlohmann::json::array();
  nlohmann::json status_ = {{"enabled", true}};
};

}  // namespace tidewell_standin
