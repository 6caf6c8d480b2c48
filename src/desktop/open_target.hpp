#pragma once
// What open_path may hand to the desktop's opener. The text comes from chat
// content, so it is read the way the opener would read it (a file: URL is a
// path, percent-decoded, without its query and fragment) and refused when
// opening it could run something.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// "~" alone or a leading "~/" becomes the home folder; anything else (a
// "~user/..." too) is returned as it is.
std::string expand_home(std::string_view path, std::string_view home);

// The local path of a file: URL ("file:///p", "file://localhost/p",
// "file:/p"; the scheme in any letter case), percent-decoded, its query and
// fragment dropped; nothing when `text` is not a file: URL. The error names
// what makes it unusable (another host, a broken escape, no absolute path).
std::optional<Result<std::string>> file_url_path(std::string_view text);

// Whether `text` begins like a URL: a letter, then letters, digits, "+", "-"
// or ".", then ":".
bool has_url_scheme(std::string_view text);

// The path to open for what open_path received (after the home rule): a
// file: URL's path, the text itself otherwise. Any other URL is refused
// unless a file of that name exists (a relative "a:b.txt").
Result<std::string> path_to_open(std::string_view text);

// Why the opener must not be given this path, or nothing: a NUL or line
// break in it, or a target that opening could run, judged by what it is (an
// executable file, a desktop entry, a script starting with "#!", a Windows
// program starting with "MZ") and by the names desktops run (.desktop,
// .kdelnk, .sh, .command, .app, and .msi, .lnk, .jar, which a compatibility
// layer or a runtime starts).
std::optional<std::string> refuse_to_open(std::string_view path);

}  // namespace mossling
