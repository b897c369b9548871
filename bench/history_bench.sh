#!/bin/bash
# The send history at scale: what one recorded send costs with no history and with ROWS rows
# (bench/history_bench.cpp: the journal appends, beside one whole-image save, which each send
# cost while every row rewrote Events.dat), then the peak memory of `varneloctl history --json`
# over ROWS rows, which writes them one by one.
#
# usage: bench/history_bench.sh BUILD_DIR [ROWS]   (a Release build with -DVARNELO_BENCH=ON)
# needs: /usr/bin/time
set -euo pipefail
build=${1:?usage: history_bench.sh BUILD_DIR [ROWS]}
rows=${2:-200000}
cmake --build "$build" --target history_bench varneloctl > /dev/null
work=$(mktemp -d)
export QT_LOGGING_RULES="varnelo.*=false"
trap 'rm -rf "$work"' EXIT

"$build/bench/history_bench" "$rows"
"$build/bench/history_bench" --make "$work" "$rows"
/usr/bin/time -f "%e %M" -o "$work/time" "$build/src/cli/varneloctl" history --json --dir "$work" > "$work/out.json"
read -r secs kb < "$work/time"
printf 'history --json, %d rows: %.2f s, peak %.1f MB, %.1f MB written\n' "$rows" "$secs" \
    "$(awk "BEGIN{print $kb/1024}")" "$(awk "BEGIN{print $(stat -c %s "$work/out.json")/1048576}")"
