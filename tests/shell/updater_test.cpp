// The updater's check against the stand-in update service: the endpoint it
// asks, and which answers offer an update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "minisign_signer.hpp"
#include "core/timing.hpp"
#include "shell/semver.hpp"
#include "shell/updater.hpp"
#include "support/sandbox.hpp"
#include "update_server.hpp"

namespace mossling {
namespace {

// The version the updater under test believes it is. It is also the last part of the path the
// server is asked for, so the routes and expected requests below that spell it out must change
// with it.
constexpr const char* kCurrent = "0.1.2026060301";

// Gives each test its own sandbox, signing key and running update server. A test sets the server's
// answer first and then calls updater().check(), which fetches it over HTTP.
class UpdaterCheck : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a server.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Builds a new Updater on each call, so nothing carries over from one check to the next. The
  // server must have been started, as its base URL goes into the endpoint. The key is not the
  // built-in one, so the settings resolve only because that endpoint is a loopback address.
  Updater updater() const {
    return Updater(resolve_update_settings(server_.base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}",
                                           update_standin::public_key_setting(key_)),
                   kCurrent, sandbox_.root() / "mossling");
  }

  void answer(int status, std::string body) {
    update_standin::Route route;
    route.status = status;
    route.body = std::move(body);
    // This is the endpoint after its placeholders are filled in with linux, x86_64 and kCurrent. A
    // later call replaces the answer of an earlier one, which the loops over cases rely on.
    server_.set_route("/updates/linux/x86_64/0.1.2026060301", route);
  }

  std::string manifest(std::string_view version) const {
    // The word "signature" is no real signature. That is enough for check(), which offers the
    // release without verifying it; tests that download use offer() instead.
    return update_standin::release_manifest(version, "### Fixed\n- **faster** start", "2026-06-10T12:00:00Z",
                                            server_.base_url() + "/artifact", "signature");
  }

  test::Sandbox sandbox_;
  // One key serves the whole test, so the public half given to updater() matches the signatures
  // that offer() makes.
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
    // Two levels are checked: the outer result says whether the check worked, the inner optional
    // whether there is an update. Having no update is a success.
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->has_value(), c.offered);
    if (c.offered) {
      const json record = update_record_json(**found);
      // Parsed only for offered rows, since the 204 row has an empty body that is not JSON.
      EXPECT_EQ(record["version"], json::parse(c.body)["version"]);
      EXPECT_EQ(record["body"], "### Fixed\n- **faster** start");
      EXPECT_EQ(record["date"], "2026-06-10T12:00:00Z");
    }
  }
  // Shows that each request had its placeholders filled in, whatever the answer was.
  for (const std::string& path : server_.requests()) EXPECT_EQ(path, "/updates/linux/x86_64/0.1.2026060301");
}

TEST_F(UpdaterCheck, AnswersItCannotReadAreErrors) {
  // The size limit is tested one byte past its edge: 512 MiB is 536870912 bytes, and the row
  // offers 536870913.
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
  // Calls the parser directly, without the server. Notes that are null count as absent and give a
  // null body, whereas the number 5 above is an error. The two dereferences go through the result
  // and then the optional, so this answer has to parse and hold a release.
  const json minimal = update_record_json(**parse_update_answer(
      {200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","notes":null})"}));
  EXPECT_EQ(minimal, json::parse(R"({"version":"1.0.0","body":null,"date":null})"));
  const auto sized = parse_update_answer({200, R"({"version":"1.0.0","url":"https://x/a","signature":"s","size":1234})"});
  ASSERT_TRUE(sized && *sized);
  // The size is optional in an answer: the minimal one above parses without it.
  EXPECT_EQ((*sized)->size, 1234u);
}

// The check runs every ten minutes: an answer without end must neither fill
// memory nor hold the check for ever.
TEST_F(UpdaterCheck, AnEndlessOrTricklingAnswerIsRefused) {
  // Shortens the limit so that the trickling case ends quickly. The value also appears in that
  // case's expected message.
  timing().update_check_limit = std::chrono::milliseconds(400);
  update_standin::Route endless;
  // Starts with a valid manifest followed by spaces, which JSON allows after a value, so the
  // refusal comes from the length and not from unreadable content.
  endless.body = manifest("0.2.0") + std::string(4096, ' ');
  endless.endless = true;
  // Copies the endless route and only slows it down, so the time limit is reached before the size
  // limit.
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
    // The whole message is compared here, including the address with its placeholders filled in.
    EXPECT_EQ(found.error(), c.error);
  }
  // Puts the default limits back, because timing() refers to state that outlives this test.
  timing() = Timing{};
}

TEST_F(UpdaterCheck, AnUnconfiguredBuildAsksNobodyAndShowsNoError) {
  // The constructor takes the outcome of resolving the settings, failed or not, so an Updater can
  // be built in either case and the difference shows only in check().
  Updater unconfigured(resolve_update_settings(std::nullopt, std::nullopt), kCurrent, sandbox_.root() / "mossling");
  Result<std::optional<UpdateRelease>> found = unconfigured.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  // Refused start-up settings: every check says why.
  Updater refused(resolve_update_settings("https://updates.example.com/{{target}}",
                                          update_standin::public_key_setting(key_)),
                  kCurrent, sandbox_.root() / "mossling");
  // The refusal was stored when the updater was built and comes back as the check's own error.
  Result<std::optional<UpdateRelease>> r = refused.check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The update public key is refused")) << r.error();
  EXPECT_TRUE(server_.requests().empty());
}

// The artifact's download: where its bytes are kept between the download and
// the install.
class UpdaterDownload : public UpdaterCheck {
 protected:
  void SetUp() override {
    // The base set-up has to run as well, since it starts the server that offer() needs.
    UpdaterCheck::SetUp();
    program_ = sandbox_.root() / "mossling";
    // The old program's text and its unusual mode 0751 are what later checks look for: the text
    // shows that nothing was installed, the mode that an install kept the permissions.
    test::write_file(program_, "#!/bin/sh\necho old\n");
    ::chmod(program_.c_str(), 0751);
  }

  // Offers version 0.2.0 with `artifact`, signed over `signed_bytes`.
  UpdateRelease offer(const std::string& artifact, const std::string& signed_bytes, bool prehashed = true) {
    // Serves the artifact and a manifest pointing to it, then runs a real check to get the
    // release. Passing different values for artifact and signed_bytes gives a download whose
    // signature does not match.
    update_standin::Route route;
    route.body = artifact;
    route.content_type = "application/octet-stream";
    server_.set_route("/artifact", route);
    const std::string signature =
        prehashed ? update_standin::sign_release(key_, signed_bytes, "0.2.0")
                  : update_standin::sign_file(key_, signed_bytes, false, update_standin::release_comment("0.2.0"));
    answer(200, update_standin::release_manifest("0.2.0", "", "", server_.base_url() + "/artifact", signature));
    Result<std::optional<UpdateRelease>> found = updater().check();
    // A fatal assertion cannot be used in a function that returns a value, so a failed check is
    // recorded here and an empty release is returned.
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : UpdateRelease{};
  }

  // The update files in the program's folder.
  std::vector<std::filesystem::path> update_files() const {
    std::vector<std::filesystem::path> out;
    // Looks only at names with the update prefix, so the program itself and other files in the
    // folder are not counted.
    for (const auto& e : std::filesystem::directory_iterator(program_.parent_path())) {
      if (e.path().filename().string().starts_with(".mossling-update-")) out.push_back(e.path());
    }
    return out;
  }

  static std::string random_bytes(std::size_t n) {
    // The fixed seed gives the same bytes on every run, and equal lengths give equal content.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }

  std::filesystem::path program_;
};

// An artifact of hundreds of megabytes must not be held in memory: its bytes
// go to a file of this user's only, beside the program, as they arrive, and
// that file becomes the program (or is removed).
TEST_F(UpdaterDownload, TheArtifactStreamsIntoAPrivateFileBesideTheProgram) {
  // The size is 3145733 bytes, an odd number, so it cannot divide evenly into blocks of a power of
  // two and the last piece is a partial one.
  const std::string artifact = random_bytes(3 * 1024 * 1024 + 5);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "a prehashed signature" : "a signature over the file itself");
    // Puts the old text back, because the first pass ends with the artifact installed as the
    // program.
    test::write_file(program_, "#!/bin/sh\necho old\n");
    const UpdateRelease release = offer(artifact, artifact, prehashed);
    std::uint64_t arrived = 0;
    int checks = 0;
    DownloadSink sink;
    // Runs during the download. The file's size must equal the bytes reported so far, which shows
    // that each piece is already written when it is reported. A fatal assertion in here leaves
    // only this callback, not the test.
    sink.chunk = [&](std::uint64_t n) {
      arrived += n;
      const std::vector<std::filesystem::path> files = update_files();
      ASSERT_EQ(files.size(), 1u) << "after " << arrived << " bytes";
      struct stat st {};
      ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), arrived);
      ++checks;
    };
    Result<VerifiedArtifact> verified = updater().download(release, sink);
    ASSERT_TRUE(verified) << verified.error();
    // Without this, a callback that was never called would let its checks pass unnoticed.
    EXPECT_GT(checks, 0);
    EXPECT_EQ(test::read_file(program_), "#!/bin/sh\necho old\n") << "a download alone installs nothing";
    // Installs through a new Updater, so everything the install needs from the download is in the
    // verified artifact.
    ASSERT_TRUE(updater().install(*verified));
    EXPECT_EQ(test::read_file(program_), artifact);
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u) << "the program keeps its permission bits";
    EXPECT_TRUE(update_files().empty());
  }

  // Refused, or dropped before its install: nothing is left behind.
  const UpdateRelease tampered = offer(artifact + "!", artifact);
  EXPECT_FALSE(updater().download(tampered, {}));
  EXPECT_TRUE(update_files().empty());
  {
    Result<VerifiedArtifact> dropped = updater().download(offer(artifact, artifact), {});
    ASSERT_TRUE(dropped) << dropped.error();
    // The file lives as long as the verified artifact that owns it. It is still there inside this
    // block and gone once the block ends.
    EXPECT_EQ(update_files().size(), 1u);
  }
  EXPECT_TRUE(update_files().empty());
  // Still the artifact from the loop's second pass: neither the refused nor the dropped download
  // touched the program.
  EXPECT_EQ(test::read_file(program_), artifact);
}

// What is installed is the file whose signature was checked: another file
// put under its name in between is refused, and the program stays.
TEST_F(UpdaterDownload, AFileSwappedInAfterTheCheckIsNotInstalled) {
  const std::string artifact = random_bytes(64 * 1024);
  Result<VerifiedArtifact> verified = updater().download(offer(artifact, artifact), {});
  ASSERT_TRUE(verified) << verified.error();
  // The verified artifact is still held, so its file is present and its name can be looked up.
  const std::vector<std::filesystem::path> files = update_files();
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path swapped = sandbox_.root() / "swapped";
  test::write_file(swapped, "#!/bin/sh\necho not signed\n");
  // Renaming puts a different file under the checked name, so a check of the path alone would not
  // notice the change.
  std::filesystem::rename(swapped, files[0]);

  Result<void> installed = updater().install(*verified);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), fmt::format("The update could not be installed to {}: {} was replaced after it was checked",
                                           program_.string(), files[0].string()));
  EXPECT_EQ(test::read_file(program_), "#!/bin/sh\necho old\n");
}

TEST(SemVer, OrdersAsSemanticVersioningDoes) {
  // Each entry ranks just below the next. Numbers compare by value, so 0.1.9 comes before 0.1.10
  // and beta.2 before beta.11. A numeric part ranks below a word, as in alpha.1 before alpha.beta,
  // and a pre-release ranks below its release.
  const char* ascending[] = {"0.1.9",         "0.1.10",        "0.1.2026060301-alpha", "0.1.2026060301-alpha.1",
                             "0.1.2026060301-alpha.beta", "0.1.2026060301-beta.2", "0.1.2026060301-beta.11",
                             "0.1.2026060301", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
    // Each pair is compared both ways round, so an answer that ignores the order of its arguments
    // fails.
    EXPECT_LT(compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])), 0);
    EXPECT_GT(compare_semver(*parse_semver(ascending[i + 1]), *parse_semver(ascending[i])), 0);
  }
  // Build metadata after the plus sign has no effect on the order.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  // Among the refused forms are leading zeros, both in the main numbers and in a numeric
  // pre-release part, and a hyphen with nothing after it.
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", ""}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace mossling
