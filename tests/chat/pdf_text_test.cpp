// The PDF reader is a module the program loads on first use. Installed, the
// program finds it in <prefix>/lib/mossling; without it, reading a PDF is a
// clear error and nothing else fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat/pdf_text.hpp"
#include "core/child_process.hpp"
#include "support/pdf_fixture.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

ChildOutput probe(const fs::path& program, const fs::path& pdf) {
  SpawnOptions options;
  options.argv = {program.string(), pdf.string()};
  options.stdout_mode = Stdio::pipe;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return {"", child.error(), std::nullopt};
  Result<ChildOutput> out = child->communicate({});
  return out ? *out : ChildOutput{"", out.error(), std::nullopt};
}

TEST(PdfText, AnInstalledProgramReadsWithTheModuleBesideItAndFailsClearlyWithout) {
  test::Sandbox sandbox;
  const fs::path prefix = sandbox.root() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "mossling");
  const fs::path program = prefix / "bin" / "pdf_text_probe";
  fs::copy_file(PDF_TEXT_PROBE, program);
  const fs::path module = prefix / "lib" / "mossling" / "libmossling-pdf.so";
  fs::copy_file(PDF_READER_MODULE, module);
  const fs::path pdf = sandbox.tmp() / "a.pdf";
  test::write_file(pdf, test::make_text_pdf({{"Hello from the module"}}));

  ChildOutput read = probe(program, pdf);
  ASSERT_TRUE(read.status && read.status->code() == 0) << read.out << read.err;
  EXPECT_NE(read.out.find("Hello from the module"), std::string::npos) << read.out;

  fs::remove(module);
  ChildOutput missing = probe(program, pdf);
  ASSERT_TRUE(missing.status) << missing.err;
  EXPECT_EQ(missing.status->code(), 1);
  EXPECT_TRUE(missing.out.starts_with("error: the PDF reader could not be loaded: ")) << missing.out;
}

}  // namespace
}  // namespace mossling
