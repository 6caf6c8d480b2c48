#pragma once
// The interface's files, compiled into the program at build time (brotli
// bodies, generated from ui/dist by mossling-asset-packer) and the lookup the
// window serves them with.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mossling {

struct EmbeddedAsset {
  std::string_view path;            // below the export's root, with a leading "/"
  std::string_view body;            // brotli-compressed
  std::size_t size;                 // bytes once decompressed
  std::string_view script_digests;  // HTML pages: "sha256 base64" of each inline script, blank-separated
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// A file as the window answers it.
struct ServedAsset {
  std::string path;  // the table entry that matched
  std::string mime_type;
  std::string body;  // decompressed, a fresh buffer per request
  std::string content_security_policy;  // HTML pages only, else empty
};

// Strips a query and a fragment and percent-decodes (a decoded NUL matches
// nothing); a trailing "/" is dropped first, so "/" asks for "/index.html".
std::optional<std::string> normalise_request_path(std::string_view raw);

// The entry for a request path: exact, then with ".html" appended, then with
// "/index.html" appended. Nothing else: a miss is a miss, never index.html.
const EmbeddedAsset* find_embedded_asset(std::span<const EmbeddedAsset> table,
                                         std::string_view request_path);

// Looks the path up in `table` (normalised as above) and decompresses the
// body; nothing for a miss or a body that does not decompress to its size.
std::optional<ServedAsset> serve_embedded_asset(std::span<const EmbeddedAsset> table,
                                                std::string_view raw_request_path);

// The not-found page ("/404.html") for a miss, when the table has one.
std::optional<ServedAsset> not_found_page(std::span<const EmbeddedAsset> table);

// By file extension; application/octet-stream for anything unknown.
std::string_view mime_type_for(std::string_view path);

// The content policy of an embedded HTML page: scripts only from the
// application's own origin or by the digests of its inline scripts.
std::string content_security_policy(std::string_view script_digests);

// The brotli body decompressed to exactly `size` bytes, or nothing.
std::optional<std::string> decompress_brotli(std::string_view compressed, std::size_t size);

}  // namespace mossling
