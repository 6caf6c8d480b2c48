#pragma once
// The signed updater: asks the update service whether a newer version
// exists, downloads its artifact (the program file) into a private file
// beside the program, checks the artifact's minisign signature against the
// trusted key, and replaces the installed program with it. The program is
// untouched until the signature has verified; the file checked is the file
// installed (one descriptor from its creation to the rename), and the
// program file is replaced in one rename.
//
// The service is asked at the endpoint with its placeholders filled in; it
// answers 204 (no update) or 200 with JSON {version, notes, pub_date, url,
// signature, size}, `signature` being base64 of the minisign signature file
// and `size` (optional) the artifact's length in bytes.
//
// A signature vouches for one release only: its trusted comment (signed with
// the artifact) carries tab-separated "key:value" fields, among them
// "version:<version>", "target:<target>" and "arch:<arch>", which must name
// the version offered and this build's platform. An older build signed with
// our key cannot be offered as a newer version that way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/update_file.hpp"
#include "shell/update_http.hpp"
#include "shell/update_settings.hpp"

namespace mossling {

// The platform this build updates, as the endpoint's {{target}} and {{arch}}.
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";

// The most an artifact may hold when the service names no size (nor more
// when it does).
inline constexpr std::uint64_t kUpdateArtifactMaxBytes = 512ull * 1024 * 1024;

// One version the service offers.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  // The artifact's length, when the service gave it.
  std::optional<std::uint64_t> size;
};

// The record the page receives: {version, body, date}.
json update_record_json(const UpdateRelease& release);

// The service's answer read: nothing for 204; a release for 200. Anything
// else is an error.
Result<std::optional<UpdateRelease>> parse_update_answer(const HttpAnswer& answer);

// Whether a signature's trusted comment vouches for `version` of this
// build's platform; the error says what it names instead.
Result<void> check_release_comment(std::string_view trusted_comment, std::string_view version);

// An artifact whose signature has verified, in its file beside the program;
// only Updater::download makes one, so nothing else can reach install().
// Dropped without being installed, its file is removed.
class VerifiedArtifact {
 public:
  std::uint64_t size() const { return size_; }
  std::filesystem::path path() const { return file_.path(); }

 private:
  friend class Updater;
  VerifiedArtifact(UpdateFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  UpdateFile file_;
  std::uint64_t size_;
};

class Updater {
 public:
  // `settings` may hold the reason the start-up settings were refused; every
  // operation then fails with it.
  Updater(Result<UpdateSettings> settings, std::string current_version, std::filesystem::path install_path);

  // A release newer than the current version, or nothing (also when this
  // build has no update service: then no request is made).
  Result<std::optional<UpdateRelease>> check() const;

  // The verified artifact of `release`; `sink` sees it arrive.
  Result<VerifiedArtifact> download(const UpdateRelease& release, const DownloadSink& sink) const;

  // Replaces the installed program with a verified artifact (once).
  Result<void> install(VerifiedArtifact& artifact) const;

  const std::filesystem::path& install_path() const { return install_path_; }

 private:
  Result<UpdateSettings> settings_;
  std::string current_version_;
  std::filesystem::path install_path_;
};

}  // namespace mossling
