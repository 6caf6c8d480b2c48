/*
 * Helpers for tests over the skill catalogue: listing it, running a program with piped streams,
 * and installing a copy through the app's own commands. seed_hub() ships the copy first, because
 * sync_skill_hub needs the resource folder in place.
 */
#include "catalogue/catalogue_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/child_process.hpp"

namespace mossling::test {

namespace fs = std::filesystem;

std::vector<std::string> catalogue_skills() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCatalogue))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting keeps results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::vector<std::pair<std::string, std::string>>& env) {
  SpawnOptions options;
  options.argv = argv;
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  for (const auto& [name, value] : env) options.env.emplace_back(name, value);
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return {-1, "", child.error()};
  CommunicateOptions io;
  io.input = input;
  io.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  Result<ChildOutput> output = child->communicate(io);
  if (!output) return {-1, "", output.error()};
  // No status means the two minutes ran out. The group is killed before the wait, which could
  // otherwise block, and partial output is kept.
  if (!output->status) {
    (void)child->kill_group();
    (void)child->wait();
    return {-1, output->out, output->err + "(timed out)"};
  }
  return {output->status->exit_code_or_one(), output->out, output->err};
}

void CatalogueTest::ship_catalogue() {
  const fs::path resources = sandbox().root() / "resources";
  fs::create_directories(resources);
  // Without the recursive option, subfolders would be skipped. Existing files are not overwritten,
  // so a second call in one sandbox throws.
  fs::copy(kCatalogue, resources / "skills", fs::copy_options::recursive);
  ::setenv("MOSSLING_RESOURCES_DIR", resources.c_str(), 1);
}

void CatalogueTest::seed_hub() {
  ship_catalogue();
  CallOutcome out = call("sync_skill_hub");
  // A failed ASSERT leaves only this function; the calling test carries on.
  ASSERT_TRUE(out.ok) << out.text;
  ASSERT_EQ(out.value["exit_code"], 0) << out.text;
}

json CatalogueTest::register_skill(std::string_view name, const json& agent) {
  CallOutcome out = call("register_custom_skill", {{"skillName", name}, {"agentId", agent}});
  // ASSERT needs a void function, so a failure is recorded and the value still returned.
  EXPECT_TRUE(out.ok) << name << ": " << out.text;
  return out.value;
}

}  // namespace mossling::test
