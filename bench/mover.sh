#!/usr/bin/env bash
# A file mover's runs (bench_mover) beside the tools an administrator would use instead,
# on identical data: SMALL files of 4 KiB in 10 subdirectories and LARGE files of
# LARGE_MIB MiB.
#   local copy: the mover vs `rsync -a` and `cp -r`
#   local move: the mover (one file system: renames) vs `rsync -a --remove-source-files`
#   FTP upload and download: the mover vs `lftp mirror` (one transfer at a time), against
#   one pyftpdlib on 127.0.0.1
# Prints files per second and MB/s side by side. Goals: local at least rsync's files per
# second and 0.9x cp's MB/s; FTP at least lftp's files per second and MB/s.
#   bench/mover.sh [SMALL] [LARGE] [LARGE_MIB]     (default 5000 20 64)
# Needs `scripts/build build` (or $KELVARA_BUILD_DIR), rsync, lftp and python3-pyftpdlib
# (scripts/setup installs them). Uses about 9 GB in a temporary directory with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
small=${1:-5000}
large=${2:-20}
large_mib=${3:-64}
bench=${KELVARA_BUILD_DIR:-$PWD/build}/bin/bench_mover
[ -x "$bench" ] || { echo "mover.sh: $bench not found; run scripts/build build" >&2; exit 1; }
for tool in rsync lftp; do
  command -v $tool >/dev/null || { echo "mover.sh: $tool is missing; run scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/data/small" "$work/data/large" "$work/home"
for ((i = 0; i < small; i++)); do
  d="$work/data/small/d$((i % 10))"
  mkdir -p "$d"
  head -c 4096 /dev/urandom > "$d/f$i.dat"
done
for ((i = 0; i < large; i++)); do
  head -c $((large_mib * 1048576)) /dev/urandom > "$work/data/large/f$i.dat"
done

seconds() { date +%s.%N; }
# A command timed: label, files, bytes, command...
timed() {
  local label=$1 files=$2 bytes=$3 start end
  shift 3
  sync
  start=$(seconds)
  "$@" >/dev/null
  end=$(seconds)
  awk -v l="$label" -v f="$files" -v b="$bytes" -v s="$start" -v e="$end" \
    'BEGIN { t = e - s; printf "%-10s %6d files %10.1f MB in %7.2f s: %9.1f files/s %8.1f MB/s\n", l, f, b / 1e6, t, f / t, b / 1e6 / t }'
}
mover() { sync; "$bench" "$@"; }
# Whether two trees hold the same files with the same contents.
same() { diff -r "$1" "$2" >/dev/null || { echo "mover.sh: $1 and $2 differ" >&2; exit 1; }; }

bench_ftp_server "$work/home" "$work/server.log"
url="ftp://bench:bench@127.0.0.1:$port"

for set in small large; do
  src="$work/data/$set"
  files=$(find "$src" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$src" | cut -f1)
  echo "== $files files of $( [ $set = small ] && echo "4 KiB in 10 directories" || echo "$large_mib MiB")"
  echo "local copy:"
  mover copy "$src" "$work/k-copy-$set" kelvara
  timed "rsync -a" "$files" "$bytes" rsync -a "$src/" "$work/r-copy-$set/"
  timed "cp -r" "$files" "$bytes" cp -r "$src" "$work/c-copy-$set"
  same "$src" "$work/k-copy-$set"
  echo "local move (one file system):"
  cp -r "$src" "$work/k-move-src-$set"
  cp -r "$src" "$work/r-move-src-$set"
  mover move "$work/k-move-src-$set" "$work/k-move-$set" kelvara
  timed "rsync -rm" "$files" "$bytes" rsync -a --remove-source-files "$work/r-move-src-$set/" "$work/r-move-$set/"
  same "$src" "$work/k-move-$set"
  rm -rf "$work"/k-copy-$set "$work"/r-copy-$set "$work"/c-copy-$set "$work"/k-move* "$work"/r-move*
  echo "FTP upload and download:"
  mkdir -p "$work/home/k-$set"
  mover copy "$src" "$url/k-$set" "kelvara up"
  mover copy "$url/k-$set" "$work/k-back-$set" "kelvara dn"
  same "$src" "$work/k-back-$set"
  timed "lftp up" "$files" "$bytes" lftp -u bench,bench -p "$port" \
    -e "set ftp:passive-mode on; set net:max-retries 1; mirror -R --parallel=1 $src /l-$set; quit" 127.0.0.1
  timed "lftp dn" "$files" "$bytes" lftp -u bench,bench -p "$port" \
    -e "set ftp:passive-mode on; set net:max-retries 1; mirror --parallel=1 /l-$set $work/l-back-$set; quit" 127.0.0.1
  rm -rf "$work/home"/* "$work"/k-back-$set "$work"/l-back-$set
done
