/*
 * Finds out whether a newer release is on offer, downloads it and puts it in place of the
 * installed program. check() fills in the endpoint, fetches the answer, has parse_update_answer()
 * turn it into a release and drops that unless its version is higher than the current one.
 * download() takes a release and yields a VerifiedArtifact once the signature and its trusted
 * comment have passed; install() needs such an artifact, which sets the order of calls. The
 * methods are const: what one step learns reaches the next through arguments, not through the
 * Updater.
 */
#include "shell/updater.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/capped_download.hpp"
#include "core/log.hpp"
#include "shell/minisign.hpp"
#include "shell/semver.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "updater";

// A missing key, a value of another type and an empty text all end in the same error, so a
// returned text has at least one character.
Result<std::string> required_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return Err{fmt::format("The update service's answer has no {}", key)};
  }
  return it->get<std::string>();
}

// A null counts as absent and is a success without a value; an empty text is kept as a value.
Result<std::optional<std::string>> optional_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Err{fmt::format("The update service's answer has a {} that is not text", key)};
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_size(const json& body) {
  auto it = body.find("size");
  if (it == body.end() || it->is_null()) return std::optional<std::uint64_t>();
  // Refuses negative numbers and fractions: -1 and 1.5 both fail here.
  if (!it->is_number_unsigned()) {
    return Err{"The update service's answer has a size that is not a whole number of bytes"};
  }
  const std::uint64_t size = it->get<std::uint64_t>();
  // Checked this early because download() later uses the announced size as its transfer limit.
  if (size > kUpdateArtifactMaxBytes) {
    return Err{fmt::format("The update service offers an artifact of {} bytes, more than the {} an update may have",
                           size, byte_size_text(kUpdateArtifactMaxBytes))};
  }
  return std::optional<std::uint64_t>(size);
}

// The value of the first "key:value" field of a trusted comment.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
  // Fields are separated by tabs, and the colon must follow the key directly. For the key version,
  // a comment of target:a, a tab and version:1.2.0 gives 1.2.0, while a field versions:3 does not
  // match.
  while (!comment.empty()) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':') {
      return field.substr(key.size() + 1);
    }
    // The last field has no tab after it. Without this exit npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_release_comment(std::string_view trusted_comment, std::string_view version) {
  const std::optional<std::string_view> signed_version = comment_field(trusted_comment, "version");
  if (!signed_version) return Err{"its signature names no version"};
  if (*signed_version != version) {
    return Err{fmt::format("its signature is for version {}, not for the version {} offered", *signed_version,
                           version)};
  }
  // A missing field becomes an empty text, which the messages below report as "no target" or "no
  // architecture".
  const std::string_view target = comment_field(trusted_comment, "target").value_or("");
  const std::string_view arch = comment_field(trusted_comment, "arch").value_or("");
  if (target != kUpdateTarget || arch != kUpdateArch) {
    return Err{fmt::format("its signature is for {}/{}, not for {}/{}", target.empty() ? "no target" : target,
                           arch.empty() ? "no architecture" : arch, kUpdateTarget, kUpdateArch)};
  }
  return {};
}

// Absent notes or date are written as null rather than left out, so the record has the same three
// keys for every release.
json update_record_json(const UpdateRelease& release) {
  json record = json::object();
  record["version"] = release.version;
  record["body"] = release.notes ? json(*release.notes) : json();
  record["date"] = release.pub_date ? json(*release.pub_date) : json();
  return record;
}

Result<std::optional<UpdateRelease>> parse_update_answer(const HttpAnswer& answer) {
  // No content means no update, which is a success with an empty optional and not an error.
  if (answer.status == 204) return std::optional<UpdateRelease>();
  if (answer.status != 200) return Err{fmt::format("The update service answered HTTP {}", answer.status)};
  JsonLimits limits;
  // The same bound as on the request, so an answer that could be fetched is not too long to parse.
  limits.max_bytes = kUpdateCheckMaxBytes;
  Result<json> read = parse_json(answer.body, limits);
  if (!read) return Err{fmt::format("The update service's answer is not a JSON object: {}", read.error())};
  const json& body = *read;
  if (!body.is_object()) return Err{"The update service's answer is not a JSON object"};
  UpdateRelease release;
  Result<std::string> version = required_text(body, "version");
  if (!version) return Err{version.error()};
  Result<std::string> url = required_text(body, "url");
  if (!url) return Err{url.error()};
  Result<std::string> signature = required_text(body, "signature");
  if (!signature) return Err{signature.error()};
  Result<std::optional<std::string>> notes = optional_text(body, "notes");
  if (!notes) return Err{notes.error()};
  Result<std::optional<std::string>> date = optional_text(body, "pub_date");
  if (!date) return Err{date.error()};
  Result<std::optional<std::uint64_t>> size = optional_size(body);
  if (!size) return Err{size.error()};
  release.version = std::move(*version);
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  release.notes = std::move(*notes);
  release.pub_date = std::move(*date);
  release.size = *size;
  return std::optional<UpdateRelease>(std::move(release));
}

Updater::Updater(Result<UpdateSettings> settings, std::string current_version, std::filesystem::path install_path)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      install_path_(std::move(install_path)) {}

Result<std::optional<UpdateRelease>> Updater::check() const {
  if (!settings_) return Err{settings_.error()};
  // Without an update service the result is "no update", and no request is made.
  if (!settings_->configured) return std::optional<UpdateRelease>();
  const std::string url = fill_update_endpoint(settings_->endpoint, kUpdateTarget, kUpdateArch, current_version_);
  Result<HttpAnswer> answer = update_http_get(url);
  if (!answer) return Err{fmt::format("Could not reach the update service: {}", answer.error())};
  Result<std::optional<UpdateRelease>> release = parse_update_answer(*answer);
  // Passes on both an error and "no update"; below this line there is a release to dereference.
  if (!release || !*release) return release;

  Result<SemVer> remote = parse_semver((*release)->version);
  if (!remote) return Err{fmt::format("The update service offers an invalid version: {}", remote.error())};
  Result<SemVer> current = parse_semver(current_version_);
  if (!current) return Err{fmt::format("The current version is invalid: {}", current.error())};
  // An equal or lower version is no update: with 1.4.0 running, 1.4.0 and 1.3.9 give an empty
  // result and 1.5.0 is offered.
  if (compare_semver(*remote, *current) <= 0) return std::optional<UpdateRelease>();
  log_info(kService, fmt::format("check: version {} is available", (*release)->version));
  return release;
}

Result<VerifiedArtifact> Updater::download(const UpdateRelease& release, const DownloadSink& sink) const {
  if (!settings_) return Err{settings_.error()};
  // This address comes from the service's answer, not from the settings, so it has to meet the
  // https-or-loopback rule by itself.
  if (Result<void> ok = check_update_url(release.url); !ok) {
    return Err{fmt::format("The update's download address is refused: {}", ok.error())};
  }
  // Decoded and parsed before the transfer, so a malformed signature costs neither a file nor a
  // download.
  Result<std::string> sig_text = decode_base64(release.signature, "the update's signature");
  if (!sig_text) return Err{fmt::format("The update's signature is invalid: {}", sig_text.error())};
  Result<MinisignSignature> signature = parse_minisign_signature(*sig_text);
  if (!signature) return Err{fmt::format("The update's signature is invalid: {}", signature.error())};

  // The artifact is written to its file as it arrives and read back from it
  // for the check: an update of hundreds of megabytes costs no memory.
  Result<UpdateFile> file = UpdateFile::create(install_path_.parent_path());
  // From here on, each early return destroys the file object, which deletes what has been
  // downloaded so far.
  if (!file) return Err{fmt::format("The update could not be downloaded: {}", file.error())};
  Result<std::uint64_t> arrived =
      update_http_download(release.url, release.size.value_or(kUpdateArtifactMaxBytes), sink, file->fd());
  if (!arrived) return Err{fmt::format("The update could not be downloaded: {}", arrived.error())};
  if (release.size && *arrived != *release.size) {
    return Err{fmt::format("The update could not be downloaded: {} bytes arrived of the {} announced", *arrived,
                           *release.size)};
  }
  // Reads through the descriptor the download wrote to, so a file put under the same name in the
  // meantime is not what gets checked.
  if (Result<void> ok = verify_minisign_file(settings_->key, *signature, file->fd(), *arrived); !ok) {
    log_error(kService, fmt::format("download: version {} refused: {}", release.version, ok.error()));
    return Err{fmt::format("The update's signature does not verify: {}", ok.error())};
  }
  if (Result<void> ok = check_release_comment(signature->trusted_comment, release.version); !ok) {
    log_error(kService, fmt::format("download: version {} refused: {}", release.version, ok.error()));
    return Err{fmt::format("The update is refused: {}", ok.error())};
  }
  // The move empties the local object's name, so its destructor deletes nothing and the artifact
  // now owns the file.
  return VerifiedArtifact(std::move(*file), *arrived);
}

Result<void> Updater::install(VerifiedArtifact& artifact) const {
  if (install_path_.empty()) return Err{"The installed program's path is unknown"};
  // The program keeps its permission bits; a missing one gets the usual.
  struct stat st {};
  // The mask keeps the nine permission bits and drops the file type and set-user-ID bits: 0104755
  // becomes 0755.
  const mode_t mode = ::stat(install_path_.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
  // Success uses the artifact up, and a second install with it reports that the file is gone. When
  // the rename does not happen, the artifact still holds its file.
  if (Result<void> ok = artifact.file_.install_as(install_path_, mode); !ok) {
    return Err{fmt::format("The update could not be installed to {}: {}", install_path_.string(), ok.error())};
  }
  log_info(kService, fmt::format("install: {} replaced", install_path_.string()));
  return {};
}

}  // namespace mossling
