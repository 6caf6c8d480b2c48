// The PDF reader is a program of its own, run for each document. Installed,
// the program finds it in <prefix>/lib/mossling; without it, reading a PDF is
// a clear error and nothing else fails. A document that needs too much time
// or memory stops the reader, not the program, with an error that says so.
#include "chat/pdf_text.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "support/pdf_fixture.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildOutput probe(const fs::path& program, const fs::path& pdf) {
  SpawnOptions options;
  options.argv = {program.string(), pdf.string()};
  options.stdout_mode = Stdio::pipe;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return {"", child.error(), std::nullopt};
  Result<ChildOutput> out = child->communicate({});
  return out ? *out : ChildOutput{"", out.error(), std::nullopt};
}

// The processes this one started that are still there (zombies included).
std::vector<std::string> children() {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(line.substr(0, close + 1));
  }
  return found;
}

TEST(PdfText, AnInstalledProgramReadsWithTheReaderBesideItAndFailsClearlyWithout) {
  test::Sandbox sandbox;
  const fs::path prefix = sandbox.root() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "mossling");
  const fs::path program = prefix / "bin" / "pdf_text_probe";
  fs::copy_file(PDF_TEXT_PROBE, program);
  const fs::path reader = prefix / "lib" / "mossling" / "mossling-pdf-reader";
  fs::copy_file(PDF_READER_PROGRAM, reader);
  const fs::path pdf = sandbox.tmp() / "a.pdf";
  test::write_file(pdf, test::make_text_pdf({{"Hello from the reader"}}));

  ChildOutput read = probe(program, pdf);
  ASSERT_TRUE(read.status && read.status->code() == 0) << read.out << read.err;
  EXPECT_NE(read.out.find("Hello from the reader"), std::string::npos) << read.out;

  fs::remove(reader);
  ChildOutput missing = probe(program, pdf);
  ASSERT_TRUE(missing.status) << missing.err;
  EXPECT_EQ(missing.status->code(), 1);
  EXPECT_TRUE(missing.out.starts_with("error: the PDF reader could not be started: ")) << missing.out;
}

// Crafted documents: a few hundred kilobytes that unpack to a page of a
// gigabyte of blanks, or to one string of a gigabyte. The reader is
// stopped where it is (inside that one page), the error says why, and no
// process of it is left.
TEST(PdfText, ADocumentBeyondItsLimitsStopsTheReaderWithAClearError) {
  const std::string blanks =
      test::make_deflated_pdf("BT /F1 12 Tf 72 720 Td ", ' ', std::uint64_t{1} << 30, " (end) Tj ET");
  const std::string giant_string =
      test::make_deflated_pdf("BT /F1 12 Tf 72 720 Td (", 'A', std::uint64_t{1} << 30, ") Tj ET");
  ASSERT_LT(blanks.size(), 4u << 20);
  ASSERT_LT(giant_string.size(), 4u << 20);
  // Without limits, the reader takes minutes over either, or gigabytes.
  const struct {
    const char* what;
    const std::string& pdf;
    PdfReadLimits limits;
    std::string error;
  } cases[] = {
      {"a page that takes minutes", blanks, {300ms, std::uint64_t{1} << 30, 10 << 20},
       "reading it took longer than 300 ms"},
      {"a string larger than the memory", giant_string, {120s, std::uint64_t{48} << 20, 10 << 20},
       "reading it needs more than the 48 MiB of memory a document may take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> text = extract_pdf_text(c.pdf, c.limits);
    ASSERT_FALSE(text) << text->size();
    EXPECT_EQ(text.error(), c.error);
    EXPECT_TRUE(children().empty()) << children().front();
  }
}

TEST(PdfText, TheTextIsCutAtItsLimitOnACharacter) {
  const std::string pdf = test::make_text_pdf({{"Hello from page one"}, {"Page two"}});
  Result<std::string> whole = extract_pdf_text(pdf);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_GT(whole->size(), 12u);
  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{12}}) {
    SCOPED_TRACE(limit);
    PdfReadLimits limits;
    limits.max_text = limit;
    Result<std::string> cut = extract_pdf_text(pdf, limits);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(*cut, fmt::format("{}\n\u2026 (text cut at {} bytes)", whole->substr(0, limit), limit));
  }
  const PdfReadLimits defaults;
  EXPECT_EQ(defaults.max_text, 10u << 20);
  EXPECT_EQ(defaults.max_memory, 1u << 30);
  EXPECT_FALSE(defaults.time_limit) << "Timing::pdf_read_limit";
}

}  // namespace
}  // namespace mossling
