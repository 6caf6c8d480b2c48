// The updater's check against the stand-in update service: the endpoint it
// asks, and which answers offer an update.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "minisign_signer.hpp"
#include "core/timing.hpp"
#include "shell/semver.hpp"
#include "shell/updater.hpp"
#include "support/sandbox.hpp"
#include "update_server.hpp"

namespace mossling {
namespace {

constexpr const char* kCurrent = "0.1.2026060301";

class UpdaterCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  Updater updater() const {
    return Updater(resolve_update_settings(server_.base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}",
                                           update_standin::public_key_setting(key_)),
                   kCurrent, sandbox_.root() / "mossling");
  }

  void answer(int status, std::string body) {
    update_standin::Route route;
    route.status = status;
    route.body = std::move(body);
    server_.set_route("/updates/linux/x86_64/0.1.2026060301", route);
  }

  std::string manifest(std::string_view version) const {
    return update_standin::release_manifest(version, "### Fixed\n- **faster** start", "2026-06-10T12:00:00Z",
                                            server_.base_url() + "/artifact", "signature");
  }

  test::Sandbox sandbox_;
  update_standin::SigningKey key_ = update_standin::generate_signing_key();
  update_standin::UpdateServer server_;
};

TEST_F(UpdaterCheck, OffersOnlyANewerVersion) {
  const struct {
    const char* what;
    int status;
    std::string body;
    bool offered;
  } cases[] = {
      {"204: no update", 204, "", false},
      {"a newer version", 200, manifest("0.2.0"), true},
      {"a newer patch number", 200, manifest("0.1.2026060302"), true},
      {"a pre-release of a newer version", 200, manifest("0.1.2026060302-beta.1"), true},
      {"the same version", 200, manifest(kCurrent), false},
      {"an older version", 200, manifest("0.1.2026060300"), false},
      {"a pre-release of the current version", 200, manifest("0.1.2026060301-rc.1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.status, c.body);
    Result<std::optional<UpdateRelease>> found = updater().check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->has_value(), c.offered);
    if (c.offered) {
      const json record = update_record_json(**found);
      EXPECT_EQ(record["version"], json::parse(c.body)["version"]);
      EXPECT_EQ(record["body"], "### Fixed\n- **faster** start");
      EXPECT_EQ(record["date"], "2026-06-10T12:00:00Z");
    }
  }
  for (const std::string& path : server_.requests()) EXPECT_EQ(path, "/updates/linux/x86_64/0.1.2026060301");
}

TEST_F(UpdaterCheck, AnswersItCannotReadAreErrors) {
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"server error", 500, "oops", "The update service answered HTTP 500"},
      {"not JSON", 200, "<html>", "The update service's answer is not a JSON object"},
      {"no version", 200, R"({"url":"https://x/a","signature":"s"})", "The update service's answer has no version"},
      {"no signature", 200, R"({"version":"1.0.0","url":"https://x/a"})",
       "The update service's answer has no signature"},
      {"notes not text", 200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","notes":5})",
       "The update service's answer has a notes that is not text"},
      {"not a version number", 200, manifest("latest"),
       "The update service offers an invalid version: latest is not a version number"},
      {"size not a byte count", 200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","size":-1})",
       "The update service's answer has a size that is not a whole number of bytes"},
      {"size over the ceiling", 200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","size":536870913})",
       "The update service offers an artifact of 536870913 bytes, more than the 512 MiB an update may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.status, c.body);
    Result<std::optional<UpdateRelease>> found = updater().check();
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
  }
  const json minimal = update_record_json(**parse_update_answer(
      {200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","notes":null})"}));
  EXPECT_EQ(minimal, json::parse(R"({"version":"1.0.0","body":null,"date":null})"));
  const auto sized = parse_update_answer({200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","size":1234})"});
  ASSERT_TRUE(sized && *sized);
  EXPECT_EQ((*sized)->size, 1234u);
}

// The check runs every ten minutes: an answer without end must neither fill
// memory nor hold the check for ever.
TEST_F(UpdaterCheck, AnEndlessOrTricklingAnswerIsRefused) {
  timing().update_check_limit = std::chrono::milliseconds(400);
  update_standin::Route endless;
  endless.body = manifest("0.2.0") + std::string(4096, ' ');
  endless.endless = true;
  update_standin::Route trickle = endless;
  trickle.trickle = std::chrono::milliseconds(20);
  const std::string url = server_.base_url() + "/updates/linux/x86_64/0.1.2026060301";
  const struct {
    const char* what;
    update_standin::Route route;
    std::string error;
  } cases[] = {
      {"endless", endless, "Could not reach the update service: " + url + ": the answer is larger than the 1 MiB allowed"},
      {"trickling", trickle, "Could not reach the update service: " + url + ": no complete answer within 400 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.set_route("/updates/linux/x86_64/0.1.2026060301", c.route);
    Result<std::optional<UpdateRelease>> found = updater().check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
  }
  timing() = Timing{};
}

TEST_F(UpdaterCheck, AnUnconfiguredBuildAsksNobodyAndShowsNoError) {
  Updater unconfigured(resolve_update_settings(std::nullopt, std::nullopt), kCurrent, sandbox_.root() / "mossling");
  Result<std::optional<UpdateRelease>> found = unconfigured.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  // Refused start-up settings: every check says why.
  Updater refused(resolve_update_settings("https://updates.example.com/{{target}}",
                                          update_standin::public_key_setting(key_)),
                  kCurrent, sandbox_.root() / "mossling");
  Result<std::optional<UpdateRelease>> r = refused.check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The update public key is refused")) << r.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST(SemVer, OrdersAsSemanticVersioningDoes) {
  const char* ascending[] = {"0.1.9",         "0.1.10",        "0.1.2026060301-alpha", "0.1.2026060301-alpha.1",
                             "0.1.2026060301-alpha.beta", "0.1.2026060301-beta.2", "0.1.2026060301-beta.11",
                             "0.1.2026060301", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
    EXPECT_LT(compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])), 0);
    EXPECT_GT(compare_semver(*parse_semver(ascending[i + 1]), *parse_semver(ascending[i])), 0);
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", ""}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace mossling
