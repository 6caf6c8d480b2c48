#pragma once
// The C boundary between the program and its PDF reader module
// ("libmossling-pdf.so", loaded on first use).
#include <cstddef>

extern "C" {

enum { MOSSLING_PDF_OK = 0, MOSSLING_PDF_DAMAGED = 1, MOSSLING_PDF_LOCKED = 2 };

// Receives the text as it is read, in pieces of UTF-8.
typedef void (*MosslingPdfAppend)(void* context, const char* text, std::size_t size);

// The text of every page, pages separated by an empty line.
typedef int (*MosslingPdfExtract)(const char* bytes, std::size_t size, MosslingPdfAppend append, void* context);
}

// The module's file name and the symbol it exports.
inline constexpr const char* kPdfReaderModule = "libmossling-pdf.so";
inline constexpr const char* kPdfReaderEntry = "mossling_pdf_extract";
