#pragma once
// The `tidewell` wrapper in the user's shell start-up file: the gateway's
// command line lives inside our runtimes folder, so a terminal would not
// find it. We keep a small function (or alias) between two marker lines in
// the login shell's start-up file and refresh it at every start, so a moved
// application is followed on the next start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/startup_file.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

inline constexpr std::string_view kPathBlockBegin = "# >>> Mossling PATH >>>";
inline constexpr std::string_view kPathBlockEnd = "# <<< Mossling PATH <<<";

struct RcCandidate {
  std::string path;
  bool exists = false;  // its metadata could be read at detection time
};

struct UserShellInfo {
  std::string shell_name;
  std::string shell_path;
  std::string detection_method;  // "env_var", "dscl" or "fallback"
  std::string rc_file;
  std::vector<RcCandidate> rc_candidates;
};

struct ExportPathResult {
  std::string rc_file;      // "" when skipped
  std::string export_line;  // the wrapper body; "" when skipped
  std::string action;  // inserted, updated, already_current, repaired, skipped, error
  bool success = false;
  std::optional<std::string> error;
};

// {"shellName","shellPath","detectionMethod","rcFile","rcCandidates":[{"path","exists"}]}
ordered_json user_shell_info_json(const UserShellInfo& info);
// {"rcFile","exportLine","action","success","error"}
ordered_json export_path_result_json(const ExportPathResult& result);

// The last component of a shell path; "zsh" when there is none.
std::string shell_name_of(std::string_view shell_path);

// The start-up file candidates for a shell, in order (home + suffix).
std::vector<std::string> rc_candidate_paths(std::string_view home, std::string_view shell_name);

// $SHELL, else the user's record through `dscl`, else /bin/zsh; then the
// start-up file: the first candidate that exists, else the first one.
UserShellInfo detect_user_shell(const EnvSnapshot& snapshot);

// The environment snapshot, or one with home "/tmp" and nothing else when
// HOME is unset.
EnvSnapshot env_snapshot_or_tmp();

// The wrapper for the shell: a function for sh-like shells and fish, an
// alias for csh and tcsh. Lines joined by "\n", none after the last.
std::string tidewell_wrapper_body(std::string_view shell_name, std::string_view runtimes);

// The begin marker, the body and the end marker, joined by "\n".
std::string tidewell_alias_block(std::string_view body);

// Writes or refreshes the block for `runtimes` in the start-up file that
// `shell` names, in place (see startup_file.hpp; `place` holds the copy and
// the lock). Never fails as a call; problems come back as action "error".
ExportPathResult write_tidewell_alias_block(std::string_view runtimes, const UserShellInfo& shell,
                                            const StartupFilePlace& place = startup_file_place());

// The whole export for a runtimes folder (nothing: "skipped", unsuccessful).
ExportPathResult export_tidewell_path_for(const std::optional<std::string>& runtimes);

// export_tidewell_path_for the runtimes slot.
ExportPathResult export_tidewell_path_sync();

namespace commands {
Result<ordered_json> detect_user_shell(CommandContext& ctx);
Result<ordered_json> export_tidewell_path(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
