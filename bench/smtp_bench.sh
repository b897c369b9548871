#!/bin/bash
# Sends a 100 MB attachment to a local aiosmtpd sink with our client and, for comparison, the
# same ready-made message with curl; prints wall time and peak memory of each (GNU time -v).
# usage: bench/smtp_bench.sh BUILD_DIR [SIZE_MB]   (BUILD_DIR configured with -DVARNELO_BENCH=ON)
set -euo pipefail
build=${1:?build directory}
size_mb=${2:-100}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target smtp_bench -j2 >/dev/null
bench="$build/bench/smtp_bench"
work=$(mktemp -d)
sink_pid=
cleanup() { [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/report.pdf"
"$bench" write "$work/ready.eml" "$work/report.pdf"

# A fresh sink for every run, so no run pays for the one before it. aiosmtpd refuses more than
# 32 MB by default: raise its limit for the test.
start_sink() {
    /usr/bin/python3 "$here/../tests/mailing/aiosmtpd_server.py" --mode plain \
        --limit $((size_mb * 3 * 1024 * 1024)) >"$work/sink.out" 2>"$work/sink.err" &
    sink_pid=$!
    for _ in $(seq 100); do grep -q PORT "$work/sink.out" 2>/dev/null && break; sleep 0.1; done
    port=$(awk '/PORT/ {print $2}' "$work/sink.out")
}
stop_sink() {
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=
}

measure() { # label, command...
    local label=$1; shift
    /usr/bin/time -v "$@" >"$work/run.out" 2>"$work/time.txt"
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    local cpu
    cpu=$(awk -F": " "/User time/ {u=\$2} /System time/ {s=\$2} END {printf \"%.2f\", u + s}" "$work/time.txt")
    printf "%-8s wall %-9s cpu %6ss  peak RSS %6.1f MB\n" "$label" "$wall" "$cpu" "$(echo "$rss / 1024" | bc -l)"
}

echo "message: $(stat -c %s "$work/ready.eml") bytes (attachment ${size_mb} MB)"
for round in 1 2; do
    start_sink
    measure varnelo "$bench" send "$port" "$work/report.pdf"
    stop_sink
    start_sink
    measure curl curl -sS "smtp://127.0.0.1:$port" --mail-from bench@varnelo.test --mail-rcpt sink@varnelo.test \
        --upload-file "$work/ready.eml"
    stop_sink
done
