#!/usr/bin/env bash
# Runs in the installed skill's folder: makes the commands runnable and puts
# them beside tallyknot in ~/.tidewell/bin.
set -euo pipefail
here=$(pwd)
chmod +x "$here"/scripts/checkpoint-*
bin=$HOME/.tidewell/bin
mkdir -p "$bin"
for command in checkpoint-setup checkpoint-backup checkpoint-restore checkpoint-schedule checkpoint-status; do
  ln -sfn "$here/scripts/$command" "$bin/$command"
done
echo "Checkpoint installed: its commands are in $bin."
if command -v git >/dev/null 2>&1; then
  echo "Run checkpoint-setup <repository URL> to choose the private repository the checkpoints go to."
else
  echo "Checkpoints need git: install it (sudo apt install git) before running checkpoint-setup."
fi
