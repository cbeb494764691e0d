# Set-up shared by the benchmark scripts, which source this file: the kelvara executable
# and a private copy of the demo configuration.
#   bench_setup NAME
# NAME is the calling script's, for messages. Changes to the top of the source tree and
# sets root (that directory), binary (build/bin/kelvara, or $KELVARA_BUILD_DIR/bin/kelvara;
# the script ends with a hint when it is not built) and work (a fresh directory holding
# the demo configuration with @DEMO_DIR@ replaced by its path, removed when the script
# ends).
bench_setup() {
  local name=$1
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  root=$(pwd)
  binary=${KELVARA_BUILD_DIR:-$root/build}/bin/kelvara
  [ -x "$binary" ] || { echo "$name: $binary not found; run scripts/build build" >&2; exit 1; }

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -R "$root/examples/demo/." "$work/"
  grep -rl '@DEMO_DIR@' "$work" | while IFS= read -r f; do sed -i -e "s|@DEMO_DIR@|$work|g" "$f"; done
}
