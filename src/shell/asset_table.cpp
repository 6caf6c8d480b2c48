/*
 * Answers request paths from a table of compressed files. A raw path is normalised, looked up
 * under up to three names, and the entry found is decompressed and given its type and, for HTML, a
 * content policy. The not-found page takes the same route from the lookup on. A malformed path, a
 * miss and a damaged body all come back as nothing, so callers cannot tell them apart.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace mossling {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<ServedAsset> serve(const EmbeddedAsset& entry) {
  std::optional<std::string> body = decompress_brotli(entry.body, entry.size);
  if (!body) return std::nullopt;
  ServedAsset served;
  served.path = std::string(entry.path);
  served.mime_type = std::string(mime_type_for(entry.path));
  served.body = std::move(*body);
  // Decided by the entry and not by the request: "/about" answered from "/about.html" still gets
  // its policy.
  if (entry.path.ends_with(".html")) served.content_security_policy = content_security_policy(entry.script_digests);
  return served;
}

}  // namespace

std::optional<std::string> normalise_request_path(std::string_view raw) {
  // Cut before decoding, so an encoded question mark remains part of the name: "/a%3Fb?c" becomes
  // "/a?b".
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string path;
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    // The length test comes first and keeps both reads inside the text. In "/a%4" the "%" is at 2
    // and the size is 4, so it is kept as written.
    if (i + 2 >= raw.size() || hex_value(raw[i + 1]) < 0 || hex_value(raw[i + 2]) < 0) {
      path += raw[i];  // a lone "%" stands for itself
      continue;
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/". Decoding happens once: "%2541" becomes "%41" and is not
    // decoded again.
    const char c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "docs/" becomes "/docs", while "/" has become empty and stays so; the lookup then reaches
  // "/index.html" by appending to it.
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

const EmbeddedAsset* find_embedded_asset(std::span<const EmbeddedAsset> table,
                                         std::string_view request_path) {
  auto exact = [&](const std::string& path) -> const EmbeddedAsset* {
    // Needs the table sorted by path. The search returns the first entry not below the path, which
    // may be a different one, hence the comparison that follows.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const EmbeddedAsset& e, const std::string& p) { return e.path < p; });
    return it != table.end() && it->path == path ? &*it : nullptr;
  };
  const std::string base(request_path);
  // The order decides when several exist: "/docs" tries "/docs", then "/docs.html", then
  // "/docs/index.html".
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (candidate.empty()) continue;
    if (const EmbeddedAsset* found = exact(candidate)) return found;
  }
  return nullptr;
}

std::optional<ServedAsset> serve_embedded_asset(std::span<const EmbeddedAsset> table,
                                                std::string_view raw_request_path) {
  std::optional<std::string> path = normalise_request_path(raw_request_path);
  if (!path) return std::nullopt;
  const EmbeddedAsset* entry = find_embedded_asset(table, *path);
  if (entry == nullptr) return std::nullopt;
  return serve(*entry);
}

std::optional<ServedAsset> not_found_page(std::span<const EmbeddedAsset> table) {
  const EmbeddedAsset* entry = find_embedded_asset(table, "/404.html");
  if (entry == nullptr) return std::nullopt;
  return serve(*entry);
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
  }};
  // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for an extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Starts at the last dot: "/app.js.map" is looked up as ".map". The comparison is
  // case-sensitive, so ".PNG" is unknown.
  const std::string_view ext = name.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view script_digests) {
  // The page renders text written by agents and can call every command, so
  // only our own scripts run. Loopback is the gateway (HTTP and WebSocket);
  // https is the account service; asset: is the gateway's media folder.
  std::string scripts = "'self'";
  std::size_t pos = 0;
  while (pos < script_digests.size()) {
    std::size_t end = script_digests.find(' ', pos);
    if (end == std::string_view::npos) end = script_digests.size();
    // "a b" adds 'sha256-a' and 'sha256-b' after 'self'. Doubled blanks give an empty piece, which
    // is skipped, since an empty digest would be no valid source.
    if (end > pos) scripts += fmt::format(" 'sha256-{}'", script_digests.substr(pos, end - pos));
    pos = end + 1;
  }
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' asset: data: blob: https:; media-src 'self' asset: data: blob:; "
      "font-src 'self' data:; "
      "connect-src 'self' asset: https: http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* "
      "ws://localhost:*; "
      "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'",
      scripts);
}

std::optional<std::string> decompress_brotli(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = size;
  // One spare byte, so a body longer than announced is noticed.
  out.push_back('\0');
  // Goes in as the room available and comes back as the bytes written. With size 10 there is room
  // for 11: a body of 11 bytes returns 11 and is refused, a longer one makes the decoder fail, and
  // a shorter one misses the equality.
  out_size = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &out_size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) return std::nullopt;
  // Takes the spare byte off again, so the body has exactly the announced length.
  out.resize(size);
  return out;
}

}  // namespace mossling
