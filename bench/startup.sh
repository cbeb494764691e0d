#!/usr/bin/env bash
# Start-up time and idle memory of the product on the demo configuration, beside a
# reference: the time from launch to the first "DC >" prompt (median of RUNS runs,
# default 5) next to the time `bash -c true` takes to start and end, and the resident
# set size (VmRSS from /proc/PID/status) of the running product, read after it has
# idled for a second, next to that of `sleep`.
#   bench/startup.sh [RUNS]
# Uses build/bin/kelvara, or $KELVARA_BUILD_DIR/bin/kelvara; build it first
# (scripts/build build).
set -euo pipefail
runs=${1:-5}
source "$(dirname "$0")/lib.sh"
bench_setup startup.sh

python3 - "$binary" "$work" "$runs" <<'EOF'
import os, select, statistics, subprocess, sys, time

binary, config, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def kelvara_run():
    """Seconds from launch to the first prompt, and the idle RSS in KiB."""
    start = time.monotonic()
    process = subprocess.Popen([binary, config], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    fd, seen = process.stderr.fileno(), b""
    while b"DC >" not in seen:
        if time.monotonic() - start > 30:
            process.kill()
            sys.exit("startup.sh: no prompt within 30 s; stderr: %r" % seen)
        ready, _, _ = select.select([fd], [], [], 1.0)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                sys.exit("startup.sh: kelvara ended (status %s): %r" % (process.wait(), seen))
            seen += chunk
    elapsed = time.monotonic() - start
    time.sleep(1.0)  # let the workers settle into their idle loops
    rss = rss_kib(process.pid)
    process.stdin.write(b"EXIT\n")
    process.stdin.close()
    process.stderr.read()
    process.wait(timeout=30)
    return elapsed, rss

def reference_start():
    start = time.monotonic()
    subprocess.run(["bash", "-c", "true"], check=True)
    return time.monotonic() - start

def reference_rss():
    process = subprocess.Popen(["sleep", "30"])
    time.sleep(0.2)
    rss = rss_kib(process.pid)
    process.kill()
    process.wait()
    return rss

results = [kelvara_run() for _ in range(runs)]
start_ms = statistics.median(r[0] for r in results) * 1000
rss = statistics.median(r[1] for r in results)
ref_start_ms = statistics.median(reference_start() for _ in range(runs)) * 1000
ref_rss = reference_rss()
print("%-34s %12s %12s" % ("", "kelvara", "reference"))
print("%-34s %12.1f %12.1f   (reference: bash -c true, start to end)"
      % ("start-up to first prompt (ms)", start_ms, ref_start_ms))
print("%-34s %12d %12d   (reference: sleep)" % ("idle resident set size (KiB)", rss, ref_rss))
print("median of %d runs" % runs)
EOF
