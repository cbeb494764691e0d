#!/usr/bin/env bash
# FTP throughput of the client (bench_ftp, one transfer at a time on one session) beside
# lftp's mirror (--parallel=1) against the same FTP server on 127.0.0.1 (pyftpdlib,
# started here): 5,000 files of 4 KiB and 20 files of 64 MiB, each uploaded and then
# downloaded. Prints files per second and MB/s side by side.
#   bench/ftp.sh [SMALL_FILES] [LARGE_FILES] [LARGE_MIB]
# Needs `scripts/build build` (or $KELVARA_BUILD_DIR), lftp and python3-pyftpdlib
# (scripts/setup installs both). Uses about 2.6 GB in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
small=${1:-5000}
large=${2:-20}
large_mib=${3:-64}
bench=${KELVARA_BUILD_DIR:-$PWD/build}/bin/bench_ftp
[ -x "$bench" ] || { echo "ftp.sh: $bench not found; run scripts/build build" >&2; exit 1; }
command -v lftp >/dev/null || { echo "ftp.sh: lftp is missing; run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/home" "$work/small" "$work/large"
for ((i = 0; i < small; i++)); do head -c 4096 /dev/urandom > "$work/small/f$i.dat"; done
for ((i = 0; i < large; i++)); do
  head -c $((large_mib * 1048576)) /dev/urandom > "$work/large/f$i.dat"
done

bench_ftp_server "$work/home" "$work/server.log"

seconds() { date +%s.%N; }
# lftp one way: label, bytes, files, lftp command.
run_lftp() {
  local label=$1 files=$2 bytes=$3 command=$4 start end
  start=$(seconds)
  lftp -u bench,bench -p "$port" -e "set ftp:passive-mode on; set net:max-retries 1; $command; quit" \
    127.0.0.1 >/dev/null
  end=$(seconds)
  awk -v l="$label" -v f="$files" -v b="$bytes" -v s="$start" -v e="$end" \
    'BEGIN { t = e - s; printf "%-8s %6d files %10.1f MB in %7.2f s: %9.1f files/s %8.1f MB/s\n", l, f, b / 1e6, t, f / t, b / 1e6 / t }'
}

for set in small large; do
  files=$(find "$work/$set" -type f | wc -l)
  bytes=$(du -sb "$work/$set" | cut -f1)
  echo "== $files files of $( [ $set = small ] && echo 4 KiB || echo "$large_mib MiB")"
  echo "kelvara (bench_ftp):"
  "$bench" upload 127.0.0.1 "$port" bench bench "$work/$set" "/k-$set"
  "$bench" download 127.0.0.1 "$port" bench bench "$work/k-$set-back" "/k-$set"
  cmp -s "$work/$set/f0.dat" "$work/k-$set-back/f0.dat" || { echo "ftp.sh: download differs" >&2; exit 1; }
  echo "lftp (mirror --parallel=1):"
  run_lftp upload "$files" "$bytes" "mirror -R --parallel=1 $work/$set /l-$set"
  run_lftp download "$files" "$bytes" "mirror --parallel=1 /l-$set $work/l-$set-back"
done
