/*
 * Builds PDF documents in memory as one string. make_text_pdf turns the lines of each page into a
 * plain content stream, while make_deflated_pdf makes a single page around a compressed one. Both
 * pass their object bodies to assemble, which numbers them by position and writes the
 * cross-reference table. The bodies refer to each other by fixed numbers, so their order in the
 * list must stay in step with those references.
 */
#include "support/pdf_fixture.hpp"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

namespace mossling::test {
namespace {

// Parentheses delimit a PDF string and a backslash escapes, so these three get a backslash: a(b
// becomes (a\(b).
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// TL sets the line spacing to 14 units, and T* moves down by that much after each line, starting
// near the top left of the page.
std::string content_stream(const PdfPage& lines) {
  if (lines.empty()) return "";
  std::string s = "BT /F1 12 Tf 14 TL 72 720 Td\n";
  for (const std::string& line : lines) s += pdf_string(line) + " Tj T*\n";
  return s + "ET\n";
}

// The deflated (zlib) form of head + fill x n + tail. The fill is deflated
// once, as a block that stands on its own (a full flush forgets what came
// before), and that block repeated: a gigabyte costs a megabyte to make.
std::string deflated(std::string_view head, char fill, std::uint64_t n, std::string_view tail) {
  constexpr std::size_t kBlock = 1 << 20;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  // Feeds one piece to the shared stream and returns just the bytes it gave. A completely filled
  // buffer may mean that more output is waiting, so the loop runs until one comes back with room
  // left.
  auto put = [&](std::string_view in, int flush) {
    std::string out;
    char buffer[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  auto adler = [](uLong a, std::string_view bytes) {
    return adler32(a, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  };
  std::string out = put(head, Z_FULL_FLUSH);
  uLong sum = adler(adler32(0, nullptr, 0), head);
  const std::string block(kBlock, fill);
  // For n of 2.5 MiB this is 2 whole blocks, and the remaining 524288 bytes are compressed
  // separately below.
  const std::uint64_t blocks = n / kBlock;
  if (blocks > 0) {
    const std::string packed = put(block, Z_FULL_FLUSH);
    const uLong block_sum = adler(adler32(0, nullptr, 0), block);
    for (std::uint64_t i = 0; i < blocks; ++i) {
      out += packed;
      // zlib saw the block once however often it is repeated, so the real sum is built by
      // combining; the length passed is that of the appended part.
      sum = adler32_combine(sum, block_sum, static_cast<z_off_t>(kBlock));
    }
  }
  const std::string_view rest = std::string_view(block).substr(0, static_cast<std::size_t>(n % kBlock));
  out += put(rest, Z_FULL_FLUSH);
  sum = adler(sum, rest);
  out += put(tail, Z_FINISH);
  sum = adler(sum, tail);
  deflateEnd(&z);
  // The check sum at the end is of everything, not just what zlib saw.
  for (int i = 0; i < 4; ++i) out[out.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (24 - 8 * i));
  return out;
}

// A document of the given objects (numbered from 1; the first the catalog).
std::string assemble(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at its "N 0 obj" line; the first is 9, the
    // length of the header line.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list, hence one entry more than there are objects.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, which the zero padding and the space before the newline
  // ensure.
  for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

constexpr std::string_view kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string page_object(std::size_t contents) {
  return fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents {} 0 R >>",
      contents);
}

}  // namespace

std::string make_deflated_pdf(std::string_view head, char fill, std::uint64_t fill_bytes, std::string_view tail) {
  // Compressed data need not end in a newline, so one is added before endstream and left out of
  // /Length.
  const std::string stream = deflated(head, fill, fill_bytes, tail);
  return assemble({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                   std::string(kFont), page_object(5),
                   fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", stream.size(), stream)});
}

std::string make_text_pdf(const std::vector<PdfPage>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content
  // stream for every page.
  std::vector<std::string> objects;
  std::string kids;
  // Page i, from 0, is object 4 + 2i and its contents 5 + 2i: three pages are 4, 6 and 8, with
  // contents 5, 7 and 9.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back(std::string(kFont));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(page_object(5 + 2 * i));
    const std::string stream = content_stream(pages[i]);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", stream.size(), stream));
  }
  return assemble(objects);
}

}  // namespace mossling::test
