// The plugin operations as the page calls them: the updater's download with
// its progress events and the install it ends in, the deep link of the
// launch, and the restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <numeric>
#include <random>

#include <fmt/format.h>

#include "app/recording_app_handle.hpp"
#include "core/timing.hpp"
#include "minisign_signer.hpp"
#include "shell/shell_plugins.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"
#include "update_server.hpp"

namespace mossling {
namespace {

constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

// One operation's answer, once it arrives.
struct Outcome {
  // Taken by the responder when it stores the answer and by the waiting test when it looks, so the
  // two may be on different threads.
  std::mutex mutex;
  std::optional<Answer> answer;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Runs the plugin operations against an update server of the test's own and a program file in the
// sandbox. offer() or offer_signed() sets what the server hands out, plugins() builds a
// ShellPlugins pointed at it, and call() sends one operation and waits for its answer. The tests
// then look at the recorded events and at the program file.
class PluginOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    install_path_ = sandbox_.root() / "prefix" / "bin" / "mossling";
    test::write_file(install_path_, kOldProgram);
    ::chmod(install_path_.c_str(), 0755);
  }

  // Each call gives a new object that has found no update yet, so "updater.check" must run on it
  // before a download. The restart callback holds a pointer to the fixture and counts instead of
  // replacing the test process.
  std::unique_ptr<ShellPlugins> plugins(std::vector<std::string> launch_links = {}) {
    PluginSetup setup;
    setup.current_version = "0.1.2026060301";
    setup.install_path = install_path_;
    setup.launch_links = std::move(launch_links);
    // With its placeholders filled in, this address ends in /linux/x86_64/0.1.2026060301, the
    // route offer_signed() sets. A change to the template or to current_version needs the same
    // change there.
    setup.update_settings = resolve_update_settings(
        server_.base_url() + "/{{target}}/{{arch}}/{{current_version}}", update_standin::public_key_setting(key_));
    setup.restart = [this] { ++restarts_; };
    return std::make_unique<ShellPlugins>(std::move(setup));
  }

  // Serves version 0.2.0 whose artifact is `served`, signed over `signed_bytes`.
  void offer(const std::string& served, const std::string& signed_bytes, update_standin::Route artifact = {}) {
    offer_signed(served, update_standin::sign_release(key_, signed_bytes, "0.2.0"), std::move(artifact));
  }

  // Serves version 0.2.0 whose artifact is `served` with this signature file.
  void offer_signed(const std::string& served, const std::string& signature, update_standin::Route artifact = {},
                    std::optional<std::uint64_t> size = std::nullopt) {
    update_standin::Route manifest;
    // The manifest sends the download to /a on the same server. Without a size it announces none,
    // and the updater then has no announced number to hold the artifact against.
    manifest.body = update_standin::release_manifest("0.2.0", "notes", "2026-06-10", server_.base_url() + "/a",
                                                     signature, size);
    server_.set_route("/linux/x86_64/0.1.2026060301", manifest);
    artifact.body = served;
    artifact.content_type = "application/octet-stream";
    server_.set_route("/a", artifact);
  }

  Answer call(ShellPlugins& p, const std::string& op, const json& args = json::object()) {
    // Shared with the responder, so an answer that comes after the wait has given up still has a
    // place to go.
    auto outcome = std::make_shared<Outcome>();
    Responder responder([outcome](Answer a) {
      std::lock_guard lock(outcome->mutex);
      outcome->answer = std::move(a);
    });
    EXPECT_TRUE(p.handle(op, args, responder, app_)) << op;
    // Work queued for the main thread runs while this pumps, so a plain blocking wait could keep
    // the answer from coming. The condition takes the lock anew each time, which leaves the
    // responder free to store the answer in between.
    const bool done = app_->pump_main_until(
        [&] {
          std::lock_guard lock(outcome->mutex);
          return outcome->answer.has_value();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(done) << op << " never answered";
    std::lock_guard lock(outcome->mutex);
    // After a timeout this gives a default Answer, so the test goes on to its own checks instead
    // of reading an empty optional.
    return outcome->answer.value_or(Answer{});
  }

  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : app_->events_named(kUpdateProgressEvent)) out.push_back(e.payload);
    return out;
  }

  test::Sandbox sandbox_;
  update_standin::SigningKey key_ = update_standin::generate_signing_key();
  update_standin::UpdateServer server_;
  std::filesystem::path install_path_;
  // A test that runs several cases puts a new handle here for each, so that progress() returns the
  // events of the current case alone.
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  int restarts_ = 0;
};

TEST_F(PluginOps, DownloadAndInstallReportsProgressThenReplacesTheProgram) {
  const std::string artifact = random_bytes(300 * 1024);
  for (bool send_length : {true, false}) {
    SCOPED_TRACE(send_length ? "with a content length" : "without a content length");
    // The round before has installed the artifact, so the old program is put back; otherwise the
    // second round could pass without installing anything.
    test::write_file(install_path_, kOldProgram);
    app_ = std::make_shared<RecordingAppHandle>();
    update_standin::Route route;
    route.send_length = send_length;
    offer(artifact, artifact, route);
    auto p = plugins();

    Answer checked = call(*p, "updater.check");
    ASSERT_TRUE(checked.ok) << checked.text;
    EXPECT_EQ(json::parse(checked.text), json::parse(R"({"version":"0.2.0","body":"notes","date":"2026-06-10"})"));
    // The id comes back in the events, which is how the page can tell one download's progress from
    // another's.
    Answer done = call(*p, "updater.download_and_install", {{"version", "0.2.0"}, {"id", 7}});
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(done.text, "null");

    const std::vector<json> events = progress();
    // Started, at least one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json::parse(fmt::format(R"({{"id":7,"event":"Started","data":{{"contentLength":{}}}}})",
                                                      send_length ? std::to_string(artifact.size()) : "null")));
    EXPECT_EQ(events.back(), json::parse(R"({"id":7,"event":"Finished","data":{}})"));
    std::uint64_t sum = 0;
    // Goes over the events between the first and the last. How the download is cut into chunks is
    // left open; their lengths must add up to the artifact's 300 * 1024 = 307200 bytes.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, artifact.size());
    EXPECT_EQ(test::read_file(install_path_), artifact);
    // The server sends bytes and no mode, so the 0755 set in SetUp has to be given to the new file
    // by the install.
    struct stat st {};
    ASSERT_EQ(::stat(install_path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the program stays executable";
  }
}

// Goes through failures at different stages: the transfer, the signature, and what the signed
// release says about version and platform. After each, the old program must be in place, no
// Finished event sent, and nothing left that a later install could use.
TEST_F(PluginOps, AFailedDownloadOrSignatureLeavesTheOldProgram) {
  // The size cases below depend on this being 65536 bytes: announced as it is, it gives the limit
  // of 64 KiB in the error, and announced as one more it gives "65536 bytes arrived of the 65537".
  const std::string artifact = random_bytes(64 * 1024);
  update_standin::Route cut;
  cut.cut_after = 1000;
  update_standin::Route missing;
  missing.status = 404;
  update_standin::Route endless;
  endless.endless = true;
  // Copied after endless is set, so this route never ends either; the added delay makes it run
  // into the time limit.
  update_standin::Route trickle = endless;
  trickle.trickle = std::chrono::milliseconds(20);
  const update_standin::SigningKey stranger = update_standin::generate_signing_key();
  const struct {
    const char* what;
    std::function<void()> serve;
    std::string error;
  } cases[] = {
      {"tampered artifact", [&] { offer(artifact + "!", artifact); },
       "The update's signature does not verify: the signature does not match the file"},
      {"signed by another key",
       [&] { offer_signed(artifact, update_standin::sign_release(stranger, artifact, "0.2.0")); },
       "The update's signature does not verify: the signature was made with key"},
      {"connection cut", [&] { offer(artifact, artifact, cut); }, "The update could not be downloaded: "},
      {"artifact missing", [&] { offer(artifact, artifact, missing); }, "The update could not be downloaded: "},
      {"download address off loopback over http",
       [&] {
         update_standin::Route m;
         // The signature is a good one, so the refusal is due to the address. The other cases also
         // download over http, from the test's own server.
         m.body = update_standin::release_manifest("0.2.0", "", "", "http://updates.example.com/a",
                                                   update_standin::sign_release(key_, artifact, "0.2.0"));
         server_.set_route("/linux/x86_64/0.1.2026060301", m);
       },
       "The update's download address is refused: updates are fetched over https only"},
      {"an older build offered as the newer version",
       [&] { offer_signed(artifact, update_standin::sign_release(key_, artifact, "0.1.0")); },
       "The update is refused: its signature is for version 0.1.0, not for the version 0.2.0 offered"},
      {"a build of another platform",
       [&] { offer_signed(artifact, update_standin::sign_release(key_, artifact, "0.2.0", "linux", "aarch64")); },
       "The update is refused: its signature is for linux/aarch64, not for linux/x86_64"},
      {"a signature that names no version", [&] { offer_signed(artifact, update_standin::sign_file(key_, artifact)); },
       "The update is refused: its signature names no version"},
      {"an endless artifact of an announced size",
       [&] { offer_signed(artifact, update_standin::sign_release(key_, artifact, "0.2.0"), endless, artifact.size()); },
       fmt::format("The update could not be downloaded: {}/a: the answer is larger than the 64 KiB allowed",
                   server_.base_url())},
      {"an artifact shorter than announced",
       [&] { offer_signed(artifact, update_standin::sign_release(key_, artifact, "0.2.0"), {}, artifact.size() + 1); },
       "The update could not be downloaded: 65536 bytes arrived of the 65537 announced"},
      {"an endless trickle of no announced size",
       [&] { offer_signed(artifact, update_standin::sign_release(key_, artifact, "0.2.0"), trickle); },
       fmt::format("The update could not be downloaded: {}/a: no complete answer within 400 ms", server_.base_url())},
  };
  // Shortened so that the endless trickle is given up quickly; the 400 ms appears in that case's
  // expected error.
  timing().update_download_limit = std::chrono::milliseconds(400);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_ = std::make_shared<RecordingAppHandle>();
    c.serve();
    auto p = plugins();
    // The check succeeds in each case, even with the refused download address, so the errors
    // compared below come from the download step.
    ASSERT_TRUE(call(*p, "updater.check").ok);
    Answer done = call(*p, "updater.download_and_install", {{"version", "0.2.0"}, {"id", 1}});
    ASSERT_FALSE(done.ok);
    // Some expected texts stop before a part that varies, such as a key id or the cause of a
    // broken transfer.
    EXPECT_TRUE(done.text.starts_with(c.error)) << done.text;
    EXPECT_EQ(test::read_file(install_path_), kOldProgram);
    // Started and Progress may have gone out before the failure, so Finished is the one event
    // ruled out.
    for (const json& e : progress()) EXPECT_NE(e["event"], "Finished");
    // Nothing was kept for a later install either.
    EXPECT_FALSE(call(*p, "updater.install", {{"version", "0.2.0"}}).ok);
    EXPECT_EQ(test::read_file(install_path_), kOldProgram);
  }
  // timing() refers to settings shared by the whole test program, so the defaults are put back for
  // the tests that follow.
  timing() = Timing{};
}

// Each step needs the one before: a download is refused until a check has found an update, and
// then for a version other than the one found.
TEST_F(PluginOps, DownloadThenInstallAsTwoSteps) {
  const std::string artifact = random_bytes(10 * 1024);
  offer(artifact, artifact);
  auto p = plugins();
  Answer early = call(*p, "updater.download", {{"version", "0.2.0"}, {"id", 1}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.text, "No update to download: check for updates first");

  ASSERT_TRUE(call(*p, "updater.check").ok);
  Answer other = call(*p, "updater.download", {{"version", "0.3.0"}, {"id", 1}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "Version 0.3.0 is not the update found last; check for updates again");

  // Works without another check, so the refused request for 0.3.0 has left the update that was
  // found in place.
  ASSERT_TRUE(call(*p, "updater.download", {{"version", "0.2.0"}, {"id", 2}}).ok);
  EXPECT_EQ(test::read_file(install_path_), kOldProgram) << "a download alone installs nothing";
  Answer installed = call(*p, "updater.install", {{"version", "0.2.0"}});
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(test::read_file(install_path_), artifact);
}

TEST_F(PluginOps, DeepLinkOfTheLaunchAndRestart) {
  // A launch without links answers null and not an empty array.
  EXPECT_EQ(call(*plugins(), "deep_link.get_current").text, "null");
  auto p = plugins({"mossling://auth/callback?token=t"});
  Answer current = call(*p, "deep_link.get_current");
  ASSERT_TRUE(current.ok);
  EXPECT_EQ(json::parse(current.text), json::array({"mossling://auth/callback?token=t"}));

  ShellPlugins::deliver_deep_links(*app_, {"mossling://a", "mossling://b"});
  // Links delivered together make one event with an array in their order, not one event each.
  ASSERT_EQ(app_->events_named("deep-link://new-url").size(), 1u);
  EXPECT_EQ(app_->events_named("deep-link://new-url")[0].payload, json::array({"mossling://a", "mossling://b"}));

  Answer restart = call(*p, "process.restart");
  EXPECT_TRUE(restart.ok);
  // Waits on its own because the answer and the restart are separate: call() returns once the
  // answer is there, and the callback may run later.
  EXPECT_TRUE(app_->pump_main_until([&] { return restarts_ == 1; }, std::chrono::seconds(5)));

  // Calls handle() directly because call() expects an operation to be accepted, while this one
  // must be turned down with false.
  Responder unused;
  EXPECT_FALSE(p->handle("window.set_size", json::object(), unused, app_));
}

}  // namespace
}  // namespace mossling
