// The catalogue reaches a user through the program's own paths: the hub seeded
// from the shipped copy before anybody signs in, the snapshot the installed
// account stand-in serves, and the registration and install set-up runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "catalogue/catalogue_fixture.hpp"
#include "core/child_process.hpp"
#include "gateway/health_probe.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `root` by relative path: its content and whether it runs.
std::map<std::string, std::pair<std::string, bool>> tree(const fs::path& root) {
  std::map<std::string, std::pair<std::string, bool>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const bool runs = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    files[entry.path().lexically_relative(root).string()] = {test::read_file(entry.path()), runs};
  }
  return files;
}

class CatalogueInstall : public test::CatalogueTest {};

TEST_F(CatalogueInstall, SetUpRegistersTheDefaultsAndInstallsCheckpointFromTheSeededHub) {
  ASSERT_NO_FATAL_FAILURE(seed_hub());
  EXPECT_EQ(tree(hub()), tree(test::kCatalogue));

  for (std::string_view name : test::kDefaultSkills) {
    json out = register_skill(name);
    EXPECT_EQ(out["exit_code"], 0) << out;
    EXPECT_EQ(out["output"], fmt::format("Skill \"{}\" registered at {} (setup deferred).", name,
                                         installed(name).string()));
    EXPECT_TRUE(fs::is_regular_file(installed(name) / "SKILL.md")) << name;
  }
  json roster = register_skill(test::kMainAgentSkill, "main");
  EXPECT_EQ(roster["exit_code"], 0) << roster;
  EXPECT_TRUE(fs::is_regular_file(home() / ".tidewell" / "workspace" / "skills" / "roster" / "SKILL.md"));

  test::CallOutcome out = call("install_custom_skill", {{"skillName", test::kInstalledSkill}});
  ASSERT_TRUE(out.ok) << out.text;
  ASSERT_TRUE(app->wait_for_events("skill-op-done", 1, 60s));
  EXPECT_EQ(app->events_named("skill-op-done")[0].payload, 0);
  const fs::path checkpoint = installed(test::kInstalledSkill);
  EXPECT_FALSE(fs::exists(checkpoint / "install.sh"));
  for (const char* command : {"checkpoint-setup", "checkpoint-backup", "checkpoint-restore", "checkpoint-schedule",
                              "checkpoint-status"}) {
    const fs::path link = home() / ".tidewell" / "bin" / command;
    EXPECT_EQ(fs::canonical(link), fs::canonical(checkpoint / "scripts" / command)) << command;
  }
}

// The stand-in as the install lays it down: the program with the catalogue
// beside it as skills-hub, started without --snapshot-dir. A user signed in
// through it syncs the catalogue, not the tests' fixture.
TEST_F(CatalogueInstall, InstalledAccountStandinServesTheCatalogue) {
  const fs::path dir = sandbox().root() / "share" / "mossling" / "standins" / "account";
  fs::create_directories(dir);
  fs::copy_file(ACCOUNT_STANDIN_BIN, dir / "mossling-account");
  fs::copy(test::kCatalogue, dir / "skills-hub", fs::copy_options::recursive);
  const std::uint16_t port = test::free_loopback_port();
  SpawnOptions options;
  options.argv = {(dir / "mossling-account").string(), "--port", std::to_string(port)};
  options.stdout_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  Result<ChildProcess> service = ChildProcess::spawn(options);
  ASSERT_TRUE(service.ok()) << service.error();
  ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", fmt::format("http://127.0.0.1:{}", port).c_str(), 1);

  test::CallOutcome out = call("sync_skill_hub", {{"token", "owner-token"}});
  (void)service->kill(SIGKILL);
  (void)service->wait();
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  EXPECT_EQ(tree(hub()), tree(test::kCatalogue));
}

}  // namespace
}  // namespace mossling
