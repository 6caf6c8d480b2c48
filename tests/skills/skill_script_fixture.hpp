#pragma once
// The fixture of the suites that run skill scripts (install, uninstall,
// cancel): hub skills with scripts, the skill events in order and the slot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/managed_state.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {

class SkillScriptTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_timing_ = timing();
  }
  void TearDown() override {
    timing() = saved_timing_;
    AppTest::TearDown();
  }
  static std::filesystem::path home() { return std::getenv("HOME"); }
  static std::filesystem::path hub(std::string_view name) {
    return home() / ".mossling" / "skill-hub" / name;
  }
  static std::filesystem::path installed(std::string_view name) {
    return home() / ".tidewell" / "skills" / name;
  }
  // A hub skill with SKILL.md, an excluded folder and the given scripts.
  static void hub_skill(std::string_view name, std::string_view install,
                        std::string_view uninstall = {}) {
    write_file(hub(name) / "SKILL.md", "---\nname: x\n---\n");
    write_file(hub(name) / "metadata.json", R"({"exclude":["fixtures"]})");
    write_file(hub(name) / "fixtures" / "big.bin", "x");
    write_file(hub(name) / "SETUP.md", "setup");
    write_file(hub(name) / "tests" / "t.sh", "true");
    if (!install.empty()) write_file(hub(name) / "install.sh", install);
    if (!uninstall.empty()) write_file(hub(name) / "uninstall.sh", uninstall);
  }
  // The texts of the skill events in order: "out:<text>", "done:<n>", "error:<text>".
  std::vector<std::string> skill_events() const {
    std::vector<std::string> out;
    for (const auto& e : app->events()) {
      if (e.name == "skill-op-output") out.push_back("out:" + e.payload.get<std::string>());
      if (e.name == "skill-op-done") out.push_back("done:" + e.payload.dump());
      if (e.name == "skill-op-error") out.push_back("error:" + e.payload.get<std::string>());
    }
    return out;
  }
  bool slot_empty() { return !app->state<SkillProcessHandle>().slot->lock()->has_value(); }
  void wait_done() {
    ASSERT_TRUE(app->wait_for_events("skill-op-done", 1, std::chrono::seconds(20)));
  }

 private:
  Timing saved_timing_;
};

}  // namespace mossling::test
