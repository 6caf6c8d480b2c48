# Sourced by the fakes in this folder. With MOSSLING_FAKE_CALLS_DIR set, each
# run leaves its arguments, NUL-separated, in
# $MOSSLING_FAKE_CALLS_DIR/<program>/<time>.<pid> (what the sandbox's
# recorded_calls reads).
fake_record() {
  [ -n "$MOSSLING_FAKE_CALLS_DIR" ] || return 0
  _dir="$MOSSLING_FAKE_CALLS_DIR/$1"
  shift
  mkdir -p "$_dir" || return 0
  _file="$_dir/$(date +%s%N).$$"
  for _arg in "$@"; do printf '%s\0' "$_arg"; done > "$_file.part" && mv "$_file.part" "$_file"
}
