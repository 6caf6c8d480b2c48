#pragma once
// The catalogue's folder, the skills set-up relies on, and a fixture whose
// hub, installed skills and programs live in the test's sandbox.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/app_test.hpp"

namespace mossling::test {

inline const std::filesystem::path kCatalogue = MOSSLING_CATALOGUE_DIR;

// What set-up registers for every agent, for the main agent, and installs.
inline constexpr std::array<std::string_view, 10> kDefaultSkills = {
    "reminders", "linear",          "contacts",         "apple-notes", "google",
    "html-to-pdf", "session-manager", "agent-management", "mailbox",     "skill-creator"};
inline constexpr std::string_view kMainAgentSkill = "roster";
inline constexpr std::string_view kInstalledSkill = "checkpoint";

// The skill folders of the catalogue, by name.
std::vector<std::string> catalogue_skills();

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end (at most two minutes) with `input` on its
// standard input; `env` entries are set for it alone.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "",
              const std::vector<std::pair<std::string, std::string>>& env = {});

class CatalogueTest : public AppTest {
 protected:
  std::filesystem::path home() { return sandbox().home(); }
  std::filesystem::path hub() { return home() / ".mossling" / "skill-hub"; }
  std::filesystem::path installed(std::string_view name) { return home() / ".tidewell" / "skills" / name; }
  // The catalogue laid down as the program's resources, as the install does.
  void ship_catalogue();
  // The hub seeded from the shipped catalogue through sync_skill_hub.
  void seed_hub();
  // register_custom_skill through the dispatcher; its answer.
  json register_skill(std::string_view name, const json& agent = nullptr);
};

}  // namespace mossling::test
