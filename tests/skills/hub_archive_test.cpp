// Hostile skill snapshots, through sync_skill_hub and the commands that read
// the hub afterwards.
#include "skills/hub_archive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/timing.hpp"
#include "folder_entries.hpp"
#include "skills/hub_sync.hpp"
#include "snapshot_archive.hpp"
#include "support/account_standin.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_http.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = test::ArchiveMember::Kind;

class HubArchive : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_limits_ = skill_hub_limits();
    saved_timing_ = timing();
    service_.emplace(sandbox().root());
    test::write_file(secret() / "id_rsa", "PRIVATE KEY");
    test::write_file(hub() / "retired" / "SKILL.md", "old");
  }
  void TearDown() override {
    service_.reset();
    skill_hub_limits() = saved_limits_;
    timing() = saved_timing_;
    AppTest::TearDown();
  }
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
  fs::path secret() { return sandbox().root() / "private"; }

  test::CallOutcome sync_with(const std::vector<test::ArchiveMember>& members) {
    const fs::path archive = sandbox().root() / "snapshot.tar.gz";
    test::write_snapshot_archive(archive, members);
    service_->set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_FILE", archive.string()}});
    return call("sync_skill_hub", {{"token", "owner-token"}});
  }

  std::optional<test::AccountStandin> service_;
  SkillHubLimits saved_limits_;
  Timing saved_timing_;
};

std::vector<test::ArchiveMember> with_good_skill(std::vector<test::ArchiveMember> more) {
  std::vector<test::ArchiveMember> members = {
      {"top/", Kind::folder},
      {"top/good/", Kind::folder},
      {"top/good/SKILL.md", Kind::file, "---\nname: good\n---\n"},
      {"top/good/run.sh", Kind::file, "echo run\n", true},
  };
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// Only regular files and folders below the top-level folder reach the hub;
// everything else is passed over and the rest of the snapshot still lands.
TEST_F(HubArchive, OnlyFilesAndFoldersBelowTheTopFolderLand) {
  const std::string outside_abs = (sandbox().root() / "abs-escape.txt").string();
  struct Case {
    const char* what;
    std::vector<test::ArchiveMember> members;
    std::set<std::string> hub_tree;
  } cases[] = {
      {"links in and out",
       with_good_skill({{"top/leak", Kind::symlink, secret().string()},
                        {"top/good/inside", Kind::symlink, "SKILL.md"},
                        {"top/good/hard", Kind::hardlink, "top/good/SKILL.md"},
                        {"top/good/hard-out", Kind::hardlink, (secret() / "id_rsa").string()}}),
       {"good/", "good/SKILL.md", "good/run.sh"}},
      {"a named pipe and a device",
       with_good_skill({{"top/pipe-skill/", Kind::folder},
                        {"top/pipe-skill/SKILL.md", Kind::fifo},
                        {"top/good/zero", Kind::device}}),
       {"good/", "good/SKILL.md", "good/run.sh", "pipe-skill/"}},
      {"names outside the folder",
       with_good_skill({{"top/../escape.txt", Kind::file, "out"},
                        {"../escape.txt", Kind::file, "out"},
                        {"top/good/../../escape.txt", Kind::file, "out"},
                        {outside_abs, Kind::file, "out"}}),
       {"good/", "good/SKILL.md", "good/run.sh"}},
      // Packed from inside the hub folder ("tar -C hub -czf s.tgz ."): the
      // leading "." is the top-level folder.
      {"packed with a leading ./",
       {{"./", Kind::folder},
        {"./good/", Kind::folder},
        {"./good/SKILL.md", Kind::file, "---\nname: good\n---\n"},
        {"./good/run.sh", Kind::file, "echo run\n", true},
        {"./master-metadata.json", Kind::file, "{}"}},
       {"good/", "good/SKILL.md", "good/run.sh", "master-metadata.json"}},
      {"packed with a leading ./, hostile members",
       {{"./good/SKILL.md", Kind::file, "---\nname: good\n---\n"},
        {"./good/run.sh", Kind::file, "echo run\n", true},
        {"./../escape.txt", Kind::file, "out"},
        {"./good/../../escape.txt", Kind::file, "out"},
        {"./leak", Kind::symlink, secret().string()},
        {"./good/hard-out", Kind::hardlink, (secret() / "id_rsa").string()},
        {"./good/zero", Kind::device},
        {"./notes.txt", Kind::file, "a file of the hub's own"}},
       {"good/", "good/SKILL.md", "good/run.sh", "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CallOutcome out = sync_with(c.members);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value["exit_code"], 0) << out.text;
    EXPECT_EQ(test::typed_tree(hub()), c.hub_tree);
    EXPECT_NE(fs::status(hub() / "good" / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(sandbox().home() / ".mossling" / "escape.txt"));
    EXPECT_FALSE(fs::exists(sandbox().home() / "escape.txt"));
    EXPECT_FALSE(fs::exists(outside_abs));

    // What the hub now holds can be listed and registered without reaching out.
    std::optional<test::CallOutcome> listed =
        test::finish_within<test::CallOutcome>(test::kSpecialFileAnswer, [&] { return call("list_custom_skills"); });
    ASSERT_TRUE(listed.has_value()) << "the listing did not answer";
    ASSERT_EQ(listed->value.size(), 1u) << listed->text;
    EXPECT_EQ(listed->value[0]["dir_name"], "good");
    EXPECT_EQ(call("register_custom_skill", {{"skillName", "leak"}}).text, "Skill \"leak\" not found in skills/");
  }
  EXPECT_EQ(test::tree(secret()), std::set<std::string>{"id_rsa"});
  EXPECT_FALSE(test::log_lines_containing("passing over snapshot member top/leak — a symbolic link").empty());
  EXPECT_FALSE(test::log_lines_containing("passing over snapshot member top/good/zero — a device").empty());
}

// The top-level folder is the first part of every name, "." included: a
// snapshot packed with its hub folder below a leading "./" holds no skill
// at the top, and is refused as one without skills.
TEST_F(HubArchive, ALeadingDotIsTheTopFolder) {
  test::CallOutcome out = sync_with({{"./", Kind::folder},
                                     {"./hub/", Kind::folder},
                                     {"./hub/ks/", Kind::folder},
                                     {"./hub/ks/SKILL.md", Kind::file, "---\nname: ks\n---\n"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 1) << out.text;
  EXPECT_EQ(out.value["output"],
            "The skill snapshot was refused: it holds no skill folder with a SKILL.md; the skill hub stays as it was");
  EXPECT_EQ(test::tree(hub()), (std::set<std::string>{"retired", "retired/SKILL.md"}));
}

// A snapshot past a limit is refused whole: the old hub stays, and the answer
// and the log say which limit.
TEST_F(HubArchive, ASnapshotPastALimitLeavesTheOldHub) {
  skill_hub_limits().max_unpacked_bytes = 64 << 10;
  skill_hub_limits().max_members = 50;
  std::vector<test::ArchiveMember> many = with_good_skill({});
  for (int i = 0; i < 60; ++i) many.push_back({"top/good/f" + std::to_string(i), Kind::file, "x"});
  struct Case {
    const char* what;
    std::vector<test::ArchiveMember> members;
    std::string refusal;
  } cases[] = {
      {"a huge member", with_good_skill({{"top/good/huge.bin", Kind::file, std::string(128 << 10, 'z')}}),
       "the snapshot unpacks to more than 64 KiB"},
      // What is never written still has to be decompressed: it counts too.
      {"a huge member beside the top folder",
       with_good_skill({{"huge.bin", Kind::file, std::string(128 << 10, 'z')}}),
       "the snapshot unpacks to more than 64 KiB"},
      {"a huge member passed over", with_good_skill({{"top/../huge.bin", Kind::file, std::string(128 << 10, 'z')}}),
       "the snapshot unpacks to more than 64 KiB"},
      {"small members adding up past the cap",
       with_good_skill({{"a.bin", Kind::file, std::string(40 << 10, 'a')},
                        {"../b.bin", Kind::file, std::string(40 << 10, 'b')}}),
       "the snapshot unpacks to more than 64 KiB"},
      {"too many members", many, "the snapshot holds more than 50 members"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CallOutcome out = sync_with(c.members);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value["exit_code"], 1);
    EXPECT_EQ(out.value["output"],
              "The skill snapshot was refused: " + c.refusal + "; the skill hub stays as it was");
    EXPECT_EQ(test::tree(hub()), (std::set<std::string>{"retired", "retired/SKILL.md"}));
    EXPECT_FALSE(fs::exists(hub().parent_path() / ".skill-hub-sync-tmp"));
    EXPECT_FALSE(test::log_lines_containing("snapshot fetch/extract failed: The skill snapshot was refused: " +
                                            c.refusal)
                     .empty());
  }

  // The download itself is capped as well.
  // The archive is compressed, so its member must be noise to stay large.
  skill_hub_limits().max_download_bytes = 1 << 10;
  std::string noise(8 << 10, '\0');
  std::uint32_t seed = 12345;
  for (char& ch : noise) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  test::CallOutcome out = sync_with(with_good_skill({{"top/good/noise.bin", Kind::file, noise}}));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 63) << out.text;
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with("curl: (63) ")) << out.text;
  EXPECT_EQ(test::entries(hub()), std::set<std::string>{"retired"});
}

// A server that trickles the snapshot is given up at the sync's time limit,
// and the old hub stays.
TEST_F(HubArchive, ATrickleEndsAtTheTimeLimit) {
  timing().skill_hub_sync_limit = 300ms;
  // A byte every 50 ms never stalls the download, and the trickle lasts far
  // longer than the limit: only the limit can end it while it runs.
  const std::size_t trickled = 400;
  test::ScriptedHttpServer trickle({.head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\n",
                                    .pieces = std::vector<std::string>(trickled, "x"),
                                    .piece_gap = 50ms});
  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", fmt::format("http://127.0.0.1:{}", trickle.port()).c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  test::CallOutcome out = call("sync_skill_hub", {{"token", "owner-token"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_LT(trickle.pieces_sent(), trickled) << "the sync waited for the whole trickle";
  EXPECT_EQ(out.value["exit_code"], 28) << out.text;
  EXPECT_EQ(test::entries(hub()), std::set<std::string>{"retired"});
}

}  // namespace
}  // namespace mossling
