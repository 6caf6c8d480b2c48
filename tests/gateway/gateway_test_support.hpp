#pragma once
// The fixture of the gateway suites: an AppTest whose PATH holds the real
// stand-in gateway (`tidewell`), a free loopback port written into
// ~/.tidewell/tidewell.json, fast timing, and a tear-down that retires every
// watchdog and kills every gateway the test left running.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"
#include "support/loopback.hpp"

namespace mossling::test {

// How many log messages contain `needle`.
int count_log_messages(std::string_view needle);
// Waits until at least `count` log messages contain `needle`.
bool wait_for_log(std::string_view needle, int count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether a process with this pid exists (zombies included).
bool process_exists(pid_t pid);

// A TCP listener on 127.0.0.1:port owned by the test (a "foreign" gateway
// that answers nothing).
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_ = -1;
};

// A child of the test that is killed and reaped when dropped (a dropped
// ChildProcess alone would leave it running).
struct KillOnDrop {
  void operator()(ChildProcess* child) const;
};
using OwnedChild = std::unique_ptr<ChildProcess, KillOnDrop>;

class GatewayTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // write_gateway_config for the sandbox's HOME and this test's port.
  void write_config(const json& extra = json::object());
  std::filesystem::path config_path();
  json read_config();

  // Sets a stand-in knob in the environment (inherited by every gateway we start).
  void set_knob(const std::string& name, const std::string& value);

  // The stand-in gateway started by the test itself, not held by the app.
  OwnedChild start_foreign_gateway();

  // Puts a child of our own making into the app's gateway slot.
  pid_t put_child_in_slot(const std::vector<std::string>& argv);
  // The same, returning once the child has ended; it is left unreaped, for
  // the code under test to find.
  pid_t put_ended_child_in_slot(const std::vector<std::string>& argv);

  GatewayState& gateway_state() { return app->state<GatewayState>(); }

  // Whether a process group the app recorded as one of its children still runs.
  bool a_child_of_ours_runs();

  // Retires every watchdog this test started and waits until each has ended.
  void retire_watchdogs();
  // Waits until every skills.load.watch task of the healthy path has finished.
  void wait_for_background_config();

  std::uint16_t port = 0;

 private:
  Timing saved_timing_;
};

}  // namespace mossling::test
