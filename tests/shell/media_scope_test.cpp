/*
 * Runs open_media_asset against a real folder tree in a sandbox home and checks which requests it
 * serves. A request is a slash followed by a percent-encoded absolute path; the answer is an open
 * descriptor with its size, or an error. The fixture builds the tree, a table test goes through
 * single requests, and the last test swaps a folder for a link while requests run. Contents are
 * read through the returned descriptor, so the tests see the file that was really opened, whatever
 * its path names by then.
 */
#include "shell/media_scope.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Escapes slashes too, so "/a b" becomes "/%2Fa%20b", with the first slash standing outside the
// encoded path. The unsigned char keeps bytes from 0x80 up non-negative, which both isalnum and
// the index into hex need.
std::string encode_all(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class MediaScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = sandbox_.home() / ".tidewell" / "media";
    test::write_file(media_ / "inbound" / "photo 1.png", "png");
    test::write_file(sandbox_.home() / ".tidewell" / "tidewell.json", "{}");
    test::write_file(sandbox_.home() / "elsewhere.txt", "x");
    // The target exists and is readable, so a refusal of this link comes from where it leads and
    // not from a missing file.
    fs::create_symlink(sandbox_.home() / "elsewhere.txt", media_ / "inbound" / "out.txt");
    fs::create_symlink(media_ / "inbound" / "photo 1.png", media_ / "alias.png");
    fs::create_directories(media_ / "folder");
  }
  Result<MediaFile> resolve(const std::string& raw) { return open_media_asset(raw, sandbox_.home().string()); }
  // A short or failed read gives an empty string, which then differs from the text a test expects.
  static std::string content(const MediaFile& file) {
    std::string out(file.size, '\0');
    return ::pread(file.fd.get(), out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()) ? out : "";
  }

  test::Sandbox sandbox_;
  fs::path media_;
};

// The dot-dot case climbs from media/inbound to .tidewell/tidewell.json, a file SetUp has written,
// so a wrongly resolved path would open something.
TEST_F(MediaScopeTest, ServesRegularFilesBelowTheMediaFolderOnly) {
  const fs::path home = sandbox_.home();
  const struct {
    const char* what;
    std::string raw;
    bool served;
  } cases[] = {
      {"a file in media/inbound", encode_all((media_ / "inbound" / "photo 1.png").string()), true},
      {"unencoded slashes", "/" + (media_ / "inbound" / "photo%201.png").string(), true},
      {"a link inside media to media", encode_all((media_ / "alias.png").string()), true},
      {"the gateway configuration", encode_all((home / ".tidewell" / "tidewell.json").string()), false},
      {"encoded dot-dot", encode_all((media_ / "inbound").string()) + "%2F%2E%2E%2F%2E%2E%2Ftidewell.json", false},
      {"a link out of media", encode_all((media_ / "inbound" / "out.txt").string()), false},
      {"the media folder itself", encode_all(media_.string()), false},
      {"a folder in media", encode_all((media_ / "folder").string()), false},
      {"a missing file", encode_all((media_ / "none.png").string()), false},
      {"a sibling that shares the prefix", encode_all((home / ".tidewell" / "media-old" / "a").string()), false},
      {"a NUL byte", encode_all((media_ / "inbound").string()) + "%2Fphoto%201.png%00.txt", false},
      {"a relative path", "/photo%201.png", false},
      {"nothing", "/", false},
  };
  // Written so that the sibling case names a real file: ".tidewell/media-old" begins with the text
  // ".tidewell/media" without lying below that folder.
  test::write_file(home / ".tidewell" / "media-old" / "a", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<MediaFile> r = resolve(c.raw);
    EXPECT_EQ(r.ok(), c.served) << (r ? r->path.string() : r.error());
  }
  EXPECT_EQ(content(*resolve(encode_all((media_ / "alias.png").string()))), "png");
}

TEST_F(MediaScopeTest, WithoutAMediaFolderOrHomeNothingIsServed) {
  const std::string raw = encode_all((media_ / "inbound" / "photo 1.png").string());
  EXPECT_FALSE(open_media_asset(raw, ""));
  fs::remove_all(media_);
  EXPECT_FALSE(resolve(raw));
}

// A folder inside the media folder swapped, again and again, with a link to the
// home folder: every answer is the file inside, never the one outside.
TEST_F(MediaScopeTest, SwappingAFolderForALinkNeverReachesOutside) {
  // Both folders hold a secret.txt, so the requested path names a readable file in either state of
  // the swap and the text tells which one was opened.
  test::write_file(media_ / "race" / "secret.txt", "INSIDE");
  test::write_file(sandbox_.home() / "secret.txt", "OUTSIDE-SECRET");
  fs::create_directory_symlink(sandbox_.home(), media_ / "racelink");
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping) {
      ::syscall(SYS_renameat2, AT_FDCWD, (media_ / "race").c_str(), AT_FDCWD,
                (media_ / "racelink").c_str(), RENAME_EXCHANGE);
    }
  });
  const std::string raw = encode_all((media_ / "race" / "secret.txt").string());
  int inside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 3200 && std::chrono::steady_clock::now() < until; ++i) {
    Result<MediaFile> r = resolve(raw);
    if (!r) continue;  // the link was in place: refused
    const std::string text = content(*r);
    EXPECT_NE(text, "OUTSIDE-SECRET");
    inside += text == "INSIDE";
  }
  // The flag has to be cleared before the join, since the swapper loops until it sees it.
  swapping = false;
  swapper.join();
  // Without this, a run in which each request was refused would pass without having opened a file.
  EXPECT_GT(inside, 0);
}

}  // namespace
}  // namespace mossling
