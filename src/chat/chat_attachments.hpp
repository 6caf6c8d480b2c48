#pragma once
// Files brought into a chat conversation: a document's text put into a
// message, any file copied into the gateway's inbound media folder under a
// new unique name, and pasted data written to the temporary folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "chat/pdf_text.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// The largest document read_file_for_chat takes (10 MiB, inclusive).
inline constexpr std::uint64_t kMaxChatDocumentBytes = 10 * 1024 * 1024;

// The most save_paste_to_temp takes: the base64 text of a file as large as the
// largest document (4 characters for every 3 bytes, the last group padded).
// A paste travels whole in one call of the page, so this is its bound.
inline constexpr std::size_t kMaxPasteBase64Bytes = (kMaxChatDocumentBytes + 2) / 3 * 4;

// The largest file brought into a chat as an attachment (1 GiB, inclusive):
// a copy, or a paste decoded.
inline constexpr std::uint64_t kMaxAttachmentBytes = 1024ull * 1024 * 1024;
inline constexpr std::string_view kTooLargeToAttach = "File is too large to attach (max 1 GB)";

struct ChatFileContent {
  std::string content;
  std::string filename;
  std::string mime_type;
};

struct ChatFileCopy {
  std::string path;
  std::string filename;
  std::string mime_type;
};

// md, json, txt and csv as UTF-8 text, pdf through the PDF reader (in a
// process of its own, bounded by `pdf`: its text cut at 10 MiB).
Result<ChatFileContent> read_file_for_chat(const std::string& file_path, const PdfReadLimits& pdf_limits = {});

// Copies the file to $HOME/.tidewell/media/inbound/<stem>---<uuid>[.<ext>],
// its holes kept; a file over kMaxAttachmentBytes is refused.
Result<ChatFileCopy> copy_file_for_chat(const std::string& file_path);

// Decodes `data` (strict base64) into a new mossling-paste-<uuid>.<ext> in
// the temporary folder; answers its path. Data of more than `max_bytes` is
// refused before it is decoded.
Result<std::string> save_paste_to_temp(const std::string& data, const std::string& mime_type,
                                       std::uint64_t max_bytes = kMaxAttachmentBytes);

// The media type of a lowercased extension; "application/octet-stream" for
// anything unknown.
std::string_view media_type_of_extension(std::string_view extension);

// The file extension of a pasted media type (exact match); "bin" otherwise.
std::string_view paste_extension_of(std::string_view mime_type);

// Every character other than a letter, a digit, "-", "." or "_" becomes "_".
std::string sanitize_file_stem(std::string_view stem);

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

namespace commands {
// Asynchronous, all three: a document's text, a copy or a paste can take
// seconds, never the window's.
Result<ordered_json> read_file_for_chat(CommandContext& ctx);
Result<ordered_json> copy_file_for_chat(CommandContext& ctx);
Result<json> save_paste_to_temp(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
