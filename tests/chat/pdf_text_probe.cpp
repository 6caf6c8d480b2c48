// Reads a PDF the way the program does and prints its text, or "error: "
// and why; for the test of a program that runs outside the build tree.
//
//   pdf_text_probe <file>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "chat/pdf_text.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mossling::Result<std::string> text = mossling::extract_pdf_text(bytes);
  if (!text) {
    std::printf("error: %s", text.error().c_str());
    return 1;
  }
  std::printf("%s", text->c_str());
  return 0;
}
