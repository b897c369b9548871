#!/bin/bash
# Peak memory of a report run as the rows grow: the report of render_bench.sh (a group per 100
# rows with its sum, a grand total, "page n of m") over 10,000, 100,000 and 300,000 rows, rendered
# to PDF by `varneloctl render` as a whole process. Prints wall time, peak resident memory and the
# page count of each. Long reports keep their finished pages in a temporary file, so the peak
# should grow with the rows only by what the query holds.
#
# usage: bench/memory_bench.sh BUILD_DIR [RUNS] [ROWS...]   (a Release build of varneloctl)
# needs: /usr/bin/time, pdfinfo
#
# On the development VM (RelWithDebInfo, best of 3), before the temporary page file:
#     10,000 rows 0.15 s 61 MB; 100,000 rows 0.99 s 309 MB; 300,000 rows 2.95 s 855 MB
# and with it:
#     10,000 rows 0.15 s 62 MB; 100,000 rows 0.73 s 95 MB; 300,000 rows 2.20 s 134 MB
set -euo pipefail
build=${1:?usage: memory_bench.sh BUILD_DIR [RUNS] [ROWS...]}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 300000)
ctl="$build/src/cli/varneloctl"
[ -x "$ctl" ] || { echo "no varneloctl in $build" >&2; exit 1; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

echo "varneloctl render to PDF, best of $runs runs (wall time, peak resident memory)"
for rows in "${sizes[@]}"; do
    mkdir -p "$work/$rows"
    /usr/bin/python3 "$here/bench_data.py" "$work/$rows" "$rows"
    measure "$rows rows" "$ctl" render "$work/bench.fr3" --constr "Data Source=$work/$rows/bench.db" --out "$work/$rows"
    pdfinfo "$work/$rows/bench.pdf" | grep -E '^Pages'
    rm -rf "${work:?}/$rows"
done
