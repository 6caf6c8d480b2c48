#include "shell/media_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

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
    fs::create_symlink(sandbox_.home() / "elsewhere.txt", media_ / "inbound" / "out.txt");
    fs::create_symlink(media_ / "inbound" / "photo 1.png", media_ / "alias.png");
    fs::create_directories(media_ / "folder");
  }
  Result<fs::path> resolve(const std::string& raw) { return resolve_media_asset(raw, sandbox_.home().string()); }

  test::Sandbox sandbox_;
  fs::path media_;
};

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
  test::write_file(home / ".tidewell" / "media-old" / "a", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<fs::path> r = resolve(c.raw);
    EXPECT_EQ(r.ok(), c.served) << (r ? r->string() : r.error());
  }
  EXPECT_EQ(*resolve(encode_all((media_ / "alias.png").string())), fs::canonical(media_ / "inbound" / "photo 1.png"));
}

TEST_F(MediaScopeTest, WithoutAMediaFolderOrHomeNothingIsServed) {
  const std::string raw = encode_all((media_ / "inbound" / "photo 1.png").string());
  EXPECT_FALSE(resolve_media_asset(raw, ""));
  fs::remove_all(media_);
  EXPECT_FALSE(resolve(raw));
}

}  // namespace
}  // namespace mossling
