// The capped download against the loopback update stand-in: whole answers
// arrive with their progress, and every way an answer can be too much (too
// long, endless, trickling, silent) ends in a clear failure.
#include "core/capped_download.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "update_server.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reason = CappedDownloadFailure::Reason;

update_standin::Route route(int status, std::string body) {
  update_standin::Route r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

// What the callbacks of one download reported.
struct Progress {
  // The outer optional tells whether on_start ran, the inner one whether it was given a length. An
  // answer without Content-Length must still be told apart from a callback that never came.
  std::optional<std::optional<std::uint64_t>> started;
  std::uint64_t chunks = 0;
};

class CappedDownloadTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so request() can rely on a started
  // server for its URL.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Sets the answer to serve and returns a request for it with a 64 KiB cap and a 10 s limit,
  // which tests then adjust. The callbacks capture the fixture and write to progress_.
  CappedDownloadRequest request(const update_standin::Route& answer) {
    server_.set_route("/file", answer);
    CappedDownloadRequest r;
    r.url = server_.base_url() + "/file";
    r.max_bytes = 64 * 1024;
    r.time_limit = 10s;
    r.on_start = [this](std::optional<std::uint64_t> length) { progress_.started = length; };
    r.on_chunk = [this](std::uint64_t n) { progress_.chunks += n; };
    return r;
  }

  update_standin::UpdateServer server_;
  Progress progress_;
};

TEST_F(CappedDownloadTest, WholeAnswersArriveWithTheirProgress) {
  update_standin::Route no_length = route(200, "hello");
  no_length.send_length = false;
  const struct {
    const char* what;
    update_standin::Route answer;
    AcceptedStatus accepted;
    long status;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"a 200 answer", route(200, "hello"), AcceptedStatus::only_200, 200, 5},
      {"no Content-Length", no_length, AcceptedStatus::only_200, 200, std::nullopt},
      {"exactly the cap", route(200, std::string(64 * 1024, 'x')), AcceptedStatus::only_200, 200, 64 * 1024},
      {"an error status read as an answer", route(500, "oops"), AcceptedStatus::any, 500, 4},
      {"no body", route(204, ""), AcceptedStatus::any, 204, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The chunk count only grows, so it starts afresh for each case: without this, the second
    // "hello" would bring it to 10 instead of 5.
    progress_ = {};
    CappedDownloadRequest r = request(c.answer);
    r.accepted = c.accepted;
    CappedDownload answer = capped_download(r);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.status == 204 ? "" : c.answer.body);
    EXPECT_EQ(answer->size, answer->body.size());
    // The expected length is wrapped once more, so a nullopt length means that on_start ran and
    // was told of no length.
    EXPECT_EQ(progress_.started, std::optional<std::optional<std::uint64_t>>(c.length));
    EXPECT_EQ(progress_.chunks, answer->size);
  }
}

TEST_F(CappedDownloadTest, TooMuchTooSlowOrRefusedIsAClearFailure) {
  update_standin::Route endless = route(200, std::string(4096, 'e'));
  endless.endless = true;
  update_standin::Route trickle = route(200, "slow");
  trickle.endless = true;
  // Bytes keep coming and no stall limit is set, so the 400 ms limit on the whole transfer has to
  // end this one.
  trickle.trickle = 20ms;
  update_standin::Route silent = route(200, "late");
  // The 3 s pause is far longer than the 300 ms stall limit and shorter than the 10 s time limit,
  // so the stall limit must be what fires.
  silent.trickle = 3s;
  const struct {
    const char* what;
    update_standin::Route answer;
    std::chrono::milliseconds time_limit;
    std::optional<std::chrono::milliseconds> stall_limit;
    Reason reason;
    std::string text;  // after the URL
    // The libcurl result code. The time limit and the stall share 28, so callers need the reason
    // to tell them apart.
    int curl_code;
  } cases[] = {
      {"a status other than 200", route(404, "missing"), 10s, std::nullopt, Reason::status, " answered HTTP 404", 22},
      {"a Content-Length over the cap", route(200, std::string(64 * 1024 + 1, 'x')), 10s, std::nullopt,
       Reason::too_large, ": the answer is larger than the 64 KiB allowed", 63},
      {"an endless answer", endless, 10s, std::nullopt, Reason::too_large,
       ": the answer is larger than the 64 KiB allowed", 63},
      {"a trickle that never ends", trickle, 400ms, std::nullopt, Reason::time_limit,
       ": no complete answer within 400 ms", 28},
      {"a transfer that goes silent", silent, 10s, 300ms, Reason::stalled,
       ": the transfer stalled (nothing received for 300 ms)", 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CappedDownloadRequest r = request(c.answer);
    r.time_limit = c.time_limit;
    r.stall_limit = c.stall_limit;
    const auto began = std::chrono::steady_clock::now();
    CappedDownload answer = capped_download(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.failure().reason, c.reason);
    // The message begins with the requested URL, so the table holds only what follows it.
    EXPECT_EQ(answer.error(), r.url + c.text);
    EXPECT_EQ(answer.failure().curl_code, c.curl_code);
    // Well under the 10 s limit that most cases carry, so a download that ends only by running
    // into that limit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  }
}

TEST_F(CappedDownloadTest, AFileTargetIsPrivateAndGoneAfterAFailure) {
  const fs::path dir = fs::temp_directory_path() / ("capped-download-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "body.bin";
  // These 13 bytes are longer than the 9 of "file body", so a write over them without truncation
  // would leave a visible tail. The file also gets its mode from the umask, not 0600.
  std::ofstream(target) << "an older file";

  CappedDownloadRequest r = request(route(200, "file body"));
  r.to_file = target;
  CappedDownload answer = capped_download(r);
  ASSERT_TRUE(answer) << answer.error();
  // With a file target the bytes go to disk and body stays empty, while size still counts them.
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(answer->size, 9u);
  std::stringstream written;
  written << std::ifstream(target).rdbuf();
  EXPECT_EQ(written.str(), "file body");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  update_standin::Route endless = route(200, std::string(4096, 'e'));
  endless.endless = true;
  // A fresh request has no file target, so it is set again. The target still holds the first
  // download, which means the failure must remove a file that was there before the transfer began.
  r = request(endless);
  r.to_file = target;
  ASSERT_FALSE(capped_download(r));
  EXPECT_FALSE(fs::exists(target)) << "no partial file is left behind";
  fs::remove_all(dir);
}

// A program started while a download runs must not inherit its connection.
TEST_F(CappedDownloadTest, ItsConnectionIsCloseOnExec) {
  CappedDownloadRequest r = request(route(200, "hello"));
  std::vector<int> inherited;
  // Replaces the fixture's callback in order to look at the process's descriptors while the
  // transfer is under way and its connection is open.
  r.on_start = [&](std::optional<std::uint64_t>) {
    // On Linux this folder has one entry for each open descriptor, named by its number.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_in local{};
      socklen_t length = sizeof local;
      // getsockname fails on descriptors that are not sockets, such as the one reading this
      // folder, so those are skipped along with sockets that are not IPv4.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
      // The stand-in's own end of the connection (its port) is not ours to judge.
      if (ntohs(local.sin_port) != server_.port() && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inherited.push_back(fd);
    }
  };
  ASSERT_TRUE(capped_download(r));
  EXPECT_TRUE(inherited.empty()) << ::testing::PrintToString(inherited);
}

// A larger unit is used only when it divides the size exactly: 300 * 1024 is no whole number of
// MiB and reads as KiB, while 1500 is 1 KiB and 476 bytes and stays in bytes. Zero divides by
// every unit, yet reads as bytes.
TEST(ByteSizeText, ReadsAsPeopleCount) {
  EXPECT_EQ(byte_size_text(1024 * 1024), "1 MiB");
  EXPECT_EQ(byte_size_text(512ull * 1024 * 1024), "512 MiB");
  EXPECT_EQ(byte_size_text(300 * 1024), "300 KiB");
  EXPECT_EQ(byte_size_text(1500), "1500 bytes");
  EXPECT_EQ(byte_size_text(0), "0 bytes");
}

}  // namespace
}  // namespace mossling
