# Set-up shared by the benchmark scripts, which source this file: the kelvara executable,
# a private copy of the demo configuration (bench_setup), an FTP server (bench_ftp_server).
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

# Starts pyftpdlib on a free port of 127.0.0.1 (user and password "bench", writable)
# serving HOME, its output to LOG, and waits until it accepts connections (10 s at most).
# Sets port and server (its process id; the caller kills it).
#   bench_ftp_server HOME LOG
bench_ftp_server() {
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -u bench -P bench -d "$1" -w >"$2" 2>&1 &
  server=$!
  local i
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
}
