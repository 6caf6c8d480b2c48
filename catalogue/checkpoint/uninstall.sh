#!/usr/bin/env bash
# Removes what the install added outside the skill's folder: the command
# links and a schedule. The checkpoints themselves (the repository in the
# state folder and the remote) stay.
set -uo pipefail
skill=${1:-$(pwd)}
if [ -x "$skill/scripts/checkpoint-schedule" ]; then
  "$skill/scripts/checkpoint-schedule" off >/dev/null 2>&1 || true
fi
for command in checkpoint-setup checkpoint-backup checkpoint-restore checkpoint-schedule checkpoint-status; do
  link=$HOME/.tidewell/bin/$command
  if [ -L "$link" ]; then rm -f -- "$link"; fi
done
echo "Checkpoint removed; the saved checkpoints are kept."
