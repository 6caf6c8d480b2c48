# shellcheck shell=bash disable=SC2034
# Shared by the checkpoint commands (sourced, not run).
#
# A checkpoint is a commit of the gateway's state folder in a git repository
# of its own ($STATE/.checkpoint.git, the state folder as its work tree),
# pushed to the branch "main" of the repository the user chose. What goes in
# is an allow-list (info/exclude below): the workspaces, the agents' folders
# and the scheduled jobs, never credentials.
set -euo pipefail

fail() { printf '%s: %s\n' "$(basename -- "$0")" "$1" >&2; exit 1; }

command -v git >/dev/null 2>&1 || fail "git is not installed"

STATE=${TIDEWELL_STATE_DIR:-$HOME/.tidewell}
# shellcheck disable=SC2088  # a literal "~" as the gateway would take it
case "$STATE" in "~") STATE=$HOME ;; "~/"*) STATE=$HOME/${STATE#"~/"} ;; esac
GIT_DIR_PATH=$STATE/.checkpoint.git
BRANCH=main
NETWORK_LIMIT=120

# Git runs from inside the state folder: its path arguments are relative to it.
mkdir -p -- "$STATE"
cd -- "$STATE"

g() { git --git-dir="$GIT_DIR_PATH" --work-tree="$STATE" "$@"; }

# Git over the network, bounded in time and never asking for a password.
g_remote() {
  if command -v timeout >/dev/null 2>&1; then
    GIT_TERMINAL_PROMPT=0 GIT_SSH_COMMAND=${GIT_SSH_COMMAND:-ssh -o BatchMode=yes} timeout "$NETWORK_LIMIT" \
      git --git-dir="$GIT_DIR_PATH" --work-tree="$STATE" "$@"
  else
    GIT_TERMINAL_PROMPT=0 GIT_SSH_COMMAND=${GIT_SSH_COMMAND:-ssh -o BatchMode=yes} \
      git --git-dir="$GIT_DIR_PATH" --work-tree="$STATE" "$@"
  fi
}

is_set_up() { [ -d "$GIT_DIR_PATH" ] && g config --get remote.origin.url >/dev/null 2>&1; }

require_set_up() {
  is_set_up || fail "no backup repository yet: run checkpoint-setup <repository URL>"
}

write_exclude() {
  mkdir -p "$GIT_DIR_PATH/info"
  cat >"$GIT_DIR_PATH/info/exclude" <<'RULES'
# What a checkpoint holds: everything else in the state folder stays out.
/*
!/workspace/
!/workspace-*/
!/agents/
!/cron/
# Never in a checkpoint: credentials, and what is rebuilt on its own.
auth-profiles.json
auth.json
credentials/
.env
*.key
*.pem
*.sqlite
*.sqlite-*
qmd/
node_modules/
*.lock
RULES
}

# The checkpoint at a revision as "<id>  <date>  <message>", or nothing.
last_checkpoint() {
  g log -1 --format='%h  %ad  %s' --date=format:'%Y-%m-%d %H:%M' "$1" 2>/dev/null || true
}
