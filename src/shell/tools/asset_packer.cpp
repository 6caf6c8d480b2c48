// Build-time tool: packs the interface's build output (ui/dist) into a C++
// source file holding one table entry per file - its path below the root with
// a leading "/", its bytes brotli-compressed, and for HTML pages the SHA-256
// digests (base64) of their inline scripts, which the window's content policy
// allows by digest.
//
//   mossling-asset-packer <dist folder> <output .cpp>
//
// Every compressed body is decompressed again here and compared with the file,
// so a build never embeds a body that would not come back byte for byte.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string path;
  std::string compressed;
  std::size_t size = 0;
  std::vector<std::string> script_digests;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

bool round_trips(const std::string& compressed, const std::string& original) {
  std::string back(original.size(), '\0');
  std::size_t back_size = back.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &back_size,
      reinterpret_cast<uint8_t*>(back.data()));
  return r == BROTLI_DECODER_RESULT_SUCCESS && back_size == original.size() && back == original;
}

std::string sha256_base64(const std::string& text) {
  guint8 digest[32];
  gsize len = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), text.size());
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out(b64);
  g_free(b64);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The contents of every <script> element without a src attribute. The build
// writes plain markup, so a scan for the tags is enough here.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> found;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = low.substr(pos, tag_end - pos);
    const bool external = tag.find(" src=") != std::string::npos;
    if (!external) found.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return found;
}

// A C++ string literal: printable ASCII as is, everything else as a
// three-digit octal escape (which cannot swallow a following digit).
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << '"';
}

std::vector<Packed> pack(const fs::path& root) {
  std::vector<Packed> packed;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    Packed p;
    p.path = "/" + fs::relative(entry.path(), root).generic_string();
    const std::string data = read_all(entry.path());
    p.size = data.size();
    p.compressed = compress(data);
    if (!round_trips(p.compressed, data)) throw std::runtime_error("round trip failed: " + p.path);
    if (p.path.ends_with(".html")) {
      for (const std::string& script : inline_scripts(data)) {
        p.script_digests.push_back(sha256_base64(script));
      }
    }
    packed.push_back(std::move(p));
  }
  std::sort(packed.begin(), packed.end(),
            [](const Packed& a, const Packed& b) { return a.path < b.path; });
  return packed;
}

void write_source(const std::vector<Packed>& packed, const fs::path& out_file) {
  std::ostringstream out;
  out << "// Generated by mossling-asset-packer from the interface build; do not edit.\n"
      << "#include \"shell/asset_table.hpp\"\n\n"
      << "namespace mossling {\nnamespace {\n"
      << "using namespace std::string_view_literals;\n"
      << "const EmbeddedAsset kAssets[] = {\n";
  for (const Packed& p : packed) {
    out << "  {";
    write_literal(out, p.path);
    out << "sv,\n    ";
    write_literal(out, p.compressed);
    out << "sv,\n    " << p.size << ", ";
    std::string digests;
    for (const std::string& d : p.script_digests) digests += (digests.empty() ? "" : " ") + d;
    write_literal(out, digests);
    out << "sv},\n";
  }
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n"
      << "}  // namespace mossling\n";

  // Written only when it changed, so an unchanged interface compiles nothing.
  const std::string text = out.str();
  std::error_code ec;
  if (fs::exists(out_file, ec) && read_all(out_file) == text) return;
  const fs::path tmp = out_file.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mossling-asset-packer <dist folder> <output .cpp>\n");
    return 2;
  }
  try {
    const fs::path root = argv[1];
    if (!fs::is_regular_file(root / "index.html")) {
      std::fprintf(stderr,
                   "mossling-asset-packer: %s/index.html is missing; build the interface first "
                   "(scripts/ui build)\n",
                   root.c_str());
      return 1;
    }
    std::vector<Packed> packed = pack(root);
    write_source(packed, argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mossling-asset-packer: %s\n", e.what());
    return 1;
  }
}
