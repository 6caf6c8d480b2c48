#include "channel_test_support.hpp"

#include <cstdlib>
#include <sstream>

#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void ChannelTest::SetUp() {
  AppTest::SetUp();
  // Saved before the pause is shortened, because timing() hands out shared state that TearDown has
  // to restore for later tests.
  saved_timing_ = timing();
  timing().channel_plugin_reenable_pause = 10ms;
  fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
  record_ = sandbox().root() / "tidewell-calls.jsonl";
  ::setenv("TIDEWELL_FAKE_RECORD", record_.c_str(), 1);
  // The Bot API stand-in listens on loopback; a machine's proxy setting
  // must not send the check elsewhere.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"})
    ::unsetenv(name);
}

void ChannelTest::TearDown() {
  timing() = saved_timing_;
  AppTest::TearDown();
}

fs::path ChannelTest::config_path() { return gateway_config_path(sandbox().home()); }

void ChannelTest::write_config(std::string_view text) { write_file(config_path(), text); }

std::string ChannelTest::config_text() { return read_file(config_path()); }

json ChannelTest::read_config() { return json::parse(config_text()); }

fs::path ChannelTest::telegram_credentials() {
  return sandbox().home() / ".tidewell" / "credentials" / "telegram-default-allowFrom.json";
}

std::vector<json> ChannelTest::tidewell_calls() {
  std::vector<json> calls;
  std::istringstream lines(read_file(record_));
  // Each line of the record is its own JSON object, and only its argv member is kept.
  for (std::string line; std::getline(lines, line);) calls.push_back(json::parse(line)["argv"]);
  return calls;
}

}  // namespace mossling::test
