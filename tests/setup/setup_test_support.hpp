#pragma once
// Programs the setup suites put on the sandbox's PATH (the stand-in gateway
// and the shared fakes of standins/bin), and the fixture of the suites that
// run the stand-in's command line and look at what reached it.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {

// Links the stand-in `tidewell` into the sandbox's bin folder.
inline void use_standin_tidewell(Sandbox& sandbox) {
  std::filesystem::create_symlink(TIDEWELL_BIN, sandbox.bin() / "tidewell");
}

// Links the shared fake `name` into the sandbox's bin folder; its runs can
// be read with sandbox.recorded_calls(name).
inline void use_shared_fake(Sandbox& sandbox, std::string_view name) {
  std::filesystem::create_symlink(std::filesystem::path(MOSSLING_TEST_FAKES_DIR) / name,
                                  sandbox.bin() / std::string(name));
  ::setenv("MOSSLING_FAKE_CALLS_DIR", sandbox.calls_dir().c_str(), 1);
}

// The stand-in on PATH, recording every run; timing restored afterwards.
class StandinCliTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_timing_ = timing();
    use_standin_tidewell(sandbox());
    ::setenv("TIDEWELL_FAKE_RECORD", record_file().c_str(), 1);
  }
  void TearDown() override {
    timing() = saved_timing_;
    AppTest::TearDown();
  }
  std::filesystem::path record_file() { return sandbox().tmp() / "tidewell-calls.jsonl"; }
  // The stand-in's record lines, oldest first.
  std::vector<json> recorded() {
    std::vector<json> found;
    std::istringstream lines(read_file(record_file()));
    for (std::string line; std::getline(lines, line);) found.push_back(json::parse(line));
    return found;
  }
  // The argument lists of the runs, oldest first.
  std::vector<json> recorded_argvs() {
    std::vector<json> argvs;
    for (const json& line : recorded())
      if (line.contains("argv")) argvs.push_back(line["argv"]);
    return argvs;
  }

 private:
  Timing saved_timing_;
};

}  // namespace mossling::test
