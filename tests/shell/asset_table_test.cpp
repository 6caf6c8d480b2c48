/*
 * Checks the table of brotli-compressed interface files and the way from a request to a served
 * page. A raw request is normalised, looked up in the table, decompressed and given a MIME type
 * and a content security policy. The table itself is compared with the build folder, while the
 * lookup rules run on a small table whose entries have no content.
 */
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// The table is the interface build, file for file and byte for byte.
TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedAndDecompressesToItsBytes) {
  std::set<std::string> built;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(MOSSLING_UI_DIST)) {
    // Brings a built file into the table's form, a leading slash and forward slashes:
    // `guide/index.html` in the folder becomes "/guide/index.html".
    if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), MOSSLING_UI_DIST).generic_string());
  }
  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    embedded.insert(std::string(asset.path));
    // `asset.size` is the length after decompression, which the result has to match exactly.
    std::optional<std::string> body = decompress_brotli(asset.body, asset.size);
    ASSERT_TRUE(body);
    // The leading slash is dropped because joining a path with an absolute one would discard the
    // build folder in front.
    EXPECT_EQ(*body, test::read_file(fs::path(MOSSLING_UI_DIST) / std::string(asset.path).substr(1)));
  }
  // Equal sets rule out both a built file missing from the table and an entry whose file is no
  // longer built.
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(embedded.contains("/index.html"));
  EXPECT_TRUE(embedded.contains("/404.html"));
}

// A small table of our own for the lookup rules.
const EmbeddedAsset* lookup(std::string_view raw) {
  // Static because lookup() returns a pointer into the table, which has to outlive the call.
  static const std::vector<EmbeddedAsset> table = [] {
    std::vector<EmbeddedAsset> t;
    for (std::string_view path : {"/404.html", "/a b.js", "/docs.html", "/guide/index.html", "/index.html"}) {
      t.push_back({path, "", 0, ""});
    }
    return t;
  }();
  std::optional<std::string> path = normalise_request_path(raw);
  // A path that normalising refuses and one that matches nothing both end as nullptr, so the cases
  // below treat them alike.
  return path ? find_embedded_asset(table, *path) : nullptr;
}

TEST(EmbeddedAssets, LookupTriesTheExactPathThenHtmlThenIndexAndNothingElse) {
  // "/guide" shows all the steps: there is no "/guide" and no "/guide.html", so
  // "/guide/index.html" answers. A query or fragment is cut off and %20 is decoded before the
  // lookup. An encoded zero byte and a step up with ".." are misses, and an unknown path does not
  // fall back to the index or the 404 page.
  const struct {
    std::string_view request;
    const char* found;  // nullptr: a miss
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?x=1#top", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/a%20b.js", "/a b.js"},
      {"/assets/missing-chunk.js", nullptr},
      {"/missing", nullptr},
      {"/index.html%00", nullptr},
      {"/../index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const EmbeddedAsset* hit = lookup(c.request);
    if (c.found == nullptr) {
      EXPECT_EQ(hit, nullptr);
    } else {
      // Stops the test on a miss, since the next line reads through the pointer.
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit->path, c.found);
    }
  }
}

TEST(EmbeddedAssets, ServedPagesCarryTheirTypeAndPolicy) {
  std::optional<ServedAsset> index = serve_embedded_asset(embedded_assets(), "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  // Finding readable text shows that the served body is already decompressed.
  EXPECT_NE(index->body.find("Checking your Mossling account..."), std::string::npos);
  EXPECT_NE(index->content_security_policy.find("script-src 'self'"), std::string::npos);
  // A miss gives an empty result and not the 404 page; that page has a call of its own.
  EXPECT_FALSE(serve_embedded_asset(embedded_assets(), "/assets/nothing.js"));
  std::optional<ServedAsset> missing = not_found_page(embedded_assets());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->body.find("This page could not be found."), std::string::npos);
}

TEST(EmbeddedAssets, MimeTypesByExtension) {
  // The last extension decides, so "/a.js.map" is JSON and not a script. A dot in a folder name
  // does not count: "/v1.2/README" has no extension and gets the general binary type, as an
  // unknown extension does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},              {"/a.css", "text/css"},
      {"/a.json", "application/json"},            {"/a.js.map", "application/json"},
      {"/index.txt", "text/plain; charset=utf-8"}, {"/i.png", "image/png"},
      {"/i.svg", "image/svg+xml"},                {"/favicon.ico", "image/x-icon"},
      {"/f.woff2", "font/woff2"},                 {"/i.webp", "image/webp"},
      {"/blob.bin", "application/octet-stream"},  {"/v1.2/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(EmbeddedAssets, ThePolicyAllowsInlineScriptsOnlyByDigest) {
  const std::string none = content_security_policy("");
  // The semicolon right after 'self' shows that no digest or other source follows when none is
  // given.
  EXPECT_NE(none.find("script-src 'self';"), std::string::npos) << none;
  EXPECT_EQ(none.find("unsafe-eval"), std::string::npos);
  // The digests come as one text separated by blanks, and each becomes a quoted source with the
  // "sha256-" prefix.
  const std::string two = content_security_policy("AAA= BBB=");
  EXPECT_NE(two.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos) << two;
}

TEST(EmbeddedAssets, ABodyThatDoesNotDecompressToItsSizeIsRefused) {
  const EmbeddedAsset& index = *find_embedded_asset(embedded_assets(), "/index.html");
  // One byte more means the body ends too early, one byte less means it does not fit. Both are
  // refused, not padded or cut.
  EXPECT_FALSE(decompress_brotli(index.body, index.size + 1));
  EXPECT_FALSE(decompress_brotli(index.body, index.size - 1));
  EXPECT_FALSE(decompress_brotli("not brotli at all", 10));
}

}  // namespace
}  // namespace mossling
