#!/usr/bin/env bash
# Console throughput: pipes COUNT commands (default 100000) through the local console of
# the real executable running on a copy of the demo configuration, and prints commands
# per second. The clock starts at the first "DC >" prompt (start-up is not counted) and
# stops at the prompt that follows the last reply (shutdown is not counted).
#   bench/console.sh [COUNT]
# Uses build/bin/kelvara, or $KELVARA_BUILD_DIR/bin/kelvara; build it first
# (scripts/build build). The commands alternate NAME, THREAD MANAGER:MAIN:TASKS and
# LOG FILE:PARAMETERS.
set -euo pipefail
count=${1:-100000}
source "$(dirname "$0")/lib.sh"
bench_setup console.sh

python3 - "$binary" "$work" "$count" <<'EOF'
import os, select, subprocess, sys, threading, time

binary, config, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = [b"NAME\n", b"THREAD MANAGER:MAIN:TASKS\n", b"LOG FILE:PARAMETERS\n"]
payload = b"".join(commands[i % 3] for i in range(count))
prompt = b"DC >"

process = subprocess.Popen([binary, config], stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
fd = process.stderr.fileno()
deadline = time.monotonic() + 60

def read_until_prompts(wanted, seen, tail):
    """Reads stderr until `wanted` prompts have been counted; returns (seen, tail)."""
    while seen < wanted:
        if time.monotonic() > deadline:
            process.kill()
            sys.exit("console.sh: deadline passed after %d prompts" % seen)
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            continue
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            sys.exit("console.sh: kelvara ended early (status %s)" % process.wait())
        data = tail + chunk
        seen += data.count(prompt)
        tail = data[-(len(prompt) - 1):]  # a prompt split between two reads
    return seen, tail

seen, tail = read_until_prompts(1, 0, b"")
start = time.monotonic()
deadline = start + 600
writer = threading.Thread(target=lambda: (process.stdin.write(payload), process.stdin.flush()))
writer.start()
seen, tail = read_until_prompts(count + 1, seen, tail)
elapsed = time.monotonic() - start
writer.join()
process.stdin.write(b"EXIT\n")
process.stdin.close()
status = process.wait(timeout=30)
print("console: %d commands in %.2f s: %.0f commands/s (exit status %d)"
      % (count, elapsed, count / elapsed, status))
EOF
