#pragma once
// What the chat suites share: the real stand-in gateway as a child and the
// day's log messages by prefix. Free ports, the scripted HTTP server and the
// gateway's configuration file come from the shared test support.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "support/app_test.hpp"
#include "support/gateway_config.hpp"
#include "support/loopback.hpp"
#include "support/scripted_http.hpp"

namespace mossling::test {

// The log messages that begin with `prefix`.
std::vector<std::string> log_messages_starting(std::string_view prefix);

// The stand-in gateway (`tidewell gateway`) on `port`, with `knobs` in its
// environment; killed on destruction.
class StandinGateway {
 public:
  StandinGateway(std::uint16_t port, const std::map<std::string, std::string>& knobs = {});
  ~StandinGateway();
  StandinGateway(const StandinGateway&) = delete;
  StandinGateway& operator=(const StandinGateway&) = delete;

 private:
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace mossling::test
