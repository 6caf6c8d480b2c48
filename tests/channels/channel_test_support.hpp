#pragma once
// The fixture of the channel suites: an AppTest whose PATH holds the real
// stand-in gateway (`tidewell`), which records every call, short waits, and
// no proxy between us and the loopback servers.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"

namespace mossling::test {

class ChannelTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path config_path();
  void write_config(std::string_view text);
  std::string config_text();
  json read_config();
  // ~/.tidewell/credentials/telegram-default-allowFrom.json
  std::filesystem::path telegram_credentials();

  // The arguments of every `tidewell` run so far, oldest first.
  std::vector<json> tidewell_calls();

 private:
  std::filesystem::path record_;
  Timing saved_timing_;
};

}  // namespace mossling::test
