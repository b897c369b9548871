#!/bin/bash
# The scheduler under load, through the real pass, sender, history and settings file
# (bench/due_bench.cpp steps the clock), against bench/count_sink.py, an aiosmtpd sink that keeps
# no message and counts them per Subject:
#   pass   JOBS jobs due at once, one pass: every subject must arrive exactly once;
#   retry  the same with the sink refusing every tenth message (554 at the end of the data):
#          passes every two minutes until no slot waits for a retry; every subject exactly once;
#   big    one ROWS-row report (bench.fr3 over SQLite, PDF) through the desktop program's
#          MailSendQueue, which trims the heap after each send: resident size before and after,
#          and the same send on the calling thread without the trim for comparison.
# "run-due" sends as `varneloctl run-due` does, "queue" through the desktop program's worker.
# Checks what the sink and the folder say and prints one table; exits 1 when a check fails.
#
# usage: bench/due_bench.sh BUILD_DIR [JOBS] [ROWS]   (a Release build with -DVARNELO_BENCH=ON)
# needs: python3-aiosmtpd, /usr/bin/time
#
# On the 2-core development VM (load 6-7 from other builds, ext4 disk), JOBS=500, ROWS=400,000:
#   pass run-due      19.8 s (40 ms a job: 14 ms the send itself, ~25 ms the fsyncs of the
#                     settings file and history written after each send), peak 35 MB
#   pass on tmpfs      5.9 s (12 ms a job): the same with fsync free
#   pass queue        23.5 s (47 ms a job), peak 35 MB
#   retry queue       29.7 s over passes at 9:01, 9:03, 9:05 (none due), 9:07: 555 attempts,
#                     55 refused, every subject delivered exactly once
#   big send queue    14.8 s, 12 MB PDF: resident 32 MB before, 37 MB after, peak 1033 MB
#   big send direct   the same send without the trim keeps 986 MB resident
set -euo pipefail
build=${1:?usage: due_bench.sh BUILD_DIR [JOBS] [ROWS]}
jobs=${2:-500}
rows=${3:-400000}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target due_bench -j2 >/dev/null
bench="$build/bench/due_bench"
work=$(mktemp -d)
sink_pid=
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null
    rm -rf "$work" ${shm:+"$shm"}
}
shm=
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

cp "$here/tiny.fr3" "$here/bench.fr3" "$work/"
/usr/bin/python3 "$here/bench_data.py" "$work" "$rows"

# run NAME REFUSE_EVERY MODE ARGS...: a fresh sink, the driver under GNU time, the sink's counts.
run() {
    local name=$1 refuse=$2 mode=$3
    shift 3
    /usr/bin/python3 "$here/count_sink.py" --counts "$work/$name.counts" --refuse-every "$refuse" \
        >"$work/sink.out" 2>"$work/sink.err" &
    sink_pid=$!
    for _ in $(seq 100); do grep -q PORT "$work/sink.out" 2>/dev/null && break; sleep 0.1; done
    local port
    port=$(awk '/PORT/ {print $2}' "$work/sink.out")
    echo "running $name..." >&2
    /usr/bin/time -v -o "$work/$name.time" "$bench" "$mode" --port "$port" "$@" \
        >"$work/$name.out" 2>"$work/$name.log" || { tail -20 "$work/$name.log"; return 1; }
    kill -TERM "$sink_pid"
    wait "$sink_pid" || true
    sink_pid=
}

run pass-rundue 0 pass --jobs "$jobs" --template "$work/tiny.fr3" --sender direct
# The same folder on tmpfs, where fsync costs nothing: the difference is the price of the durable
# writes of the settings file and the history.
if [ -d /dev/shm ]; then
    shm=$(mktemp -d -p /dev/shm)
    run pass-rundue-shm 0 pass --jobs "$jobs" --template "$work/tiny.fr3" --sender direct --dir "$shm"
    rm -rf "$shm"
fi
run pass-queue 0 pass --jobs "$jobs" --template "$work/tiny.fr3" --sender queue
run retry-queue 10 retry --jobs "$jobs" --template "$work/tiny.fr3" --sender queue
run big-queue 0 bigsend --template "$work/bench.fr3" --warmup "$work/tiny.fr3" --db "$work/bench.db" \
    --sender queue
run big-direct 0 bigsend --template "$work/bench.fr3" --warmup "$work/tiny.fr3" --db "$work/bench.db" \
    --sender direct

/usr/bin/python3 - "$work" "$jobs" "$rows" <<'PY'
import json, os, sys
work, jobs, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
failed = []

def load(name):
    out, passes = {}, []
    for line in open(f"{work}/{name}.out"):
        key, _, value = line.strip().partition(" ")
        if key == "pass":
            passes.append(value)
        else:
            out[key] = int(value)
    for line in open(f"{work}/{name}.time"):
        if "Maximum resident set size" in line:
            out["process_peak_kb"] = int(line.split(":")[1])
    counts = json.load(open(f"{work}/{name}.counts"))
    return out, passes, counts

def check(name, ok, what):
    if not ok:
        failed.append(f"{name}: {what}")

def mb(kb):
    return f"{kb / 1024:.0f} MB"

no_id = 0
subjects = {f"Varnelo bench {i} of {jobs}" for i in range(1, jobs + 1)}
print(f"{'scenario':<18} {'wall':>8} {'per job':>8} {'attempts':>8} {'refused':>7} "
      f"{'once':>9} {'pass peak':>9} {'proc peak':>9}")
for name in ("pass-rundue", "pass-rundue-shm", "pass-queue", "retry-queue"):
    if not os.path.exists(f"{work}/{name}.out"):
        continue
    out, passes, counts = load(name)
    delivered = counts["delivered"]
    once = sum(1 for s in subjects if delivered.get(s) == 1)
    refused = sum(counts["refused"].values())
    check(name, set(delivered) == subjects, "a subject is missing or unknown")
    check(name, all(n == 1 for n in delivered.values()), "a subject arrived more than once")
    check(name, counts["duplicate_message_ids"] == 0, "a Message-ID arrived twice")
    check(name, out["attempts"] == counts["received"], "attempts differ from messages received")
    check(name, out["failures"] == refused, "failures differ from messages refused")
    check(name, out["marked"] == jobs and out["retries_left"] == 0, "marks or retries left wrong")
    check(name, out["history_rows"] == out["attempts"] and out["history_failed"] == out["failures"]
          and out["history_delivered_once"] == jobs, "history rows wrong")
    if name.startswith("pass"):
        check(name, out["failures"] == 0 and len(passes) == 1, "a pass failed")
    else:
        check(name, refused >= jobs // 10, "fewer refusals than expected")
    no_id += counts["without_message_id"]
    print(f"{name:<18} {out['wall_ms'] / 1000:>7.1f}s {out['wall_ms'] / out['attempts']:>6.1f}ms "
          f"{out['attempts']:>8} {refused:>7} {once:>5}/{jobs:<3} {mb(out['peak_kb']):>9} "
          f"{mb(out['process_peak_kb']):>9}")
    if name.startswith("retry"):
        for p in passes:
            print(f"    pass {p}")
    else:
        print(f"    sends themselves {out['send_ms'] / 1000:.1f}s (report, PDF, SMTP); "
              f"the rest is the scheduler, settings file and history")

if no_id:
    print(f"({no_id} messages came without a Message-ID header)")
print(f"\nbig send: {rows:,} rows, PDF attachment")
print(f"{'sender':<18} {'send':>8} {'before':>9} {'after':>9} {'peak':>9} {'message':>9}")
for name in ("big-queue", "big-direct"):
    out, _, counts = load(name)
    check(name, sorted(counts["delivered"].values()) == [1, 1], "the big send did not arrive once")
    print(f"{name:<18} {out['send_ms'] / 1000:>7.1f}s {mb(out['before_rss_kb']):>9} "
          f"{mb(out['after_rss_kb']):>9} {mb(out['peak_kb']):>9} {mb(counts['largest_bytes'] / 1024):>9}")

for f in failed:
    print("FAIL", f)
sys.exit(1 if failed else 0)
PY
