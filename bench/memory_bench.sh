#!/bin/bash
# Peak memory of a report run as the rows grow: the report of render_bench.sh (a group per 100
# rows with its sum, a grand total, "page n of m") over 10,000, 100,000 and 300,000 rows, rendered
# to PDF by `varneloctl render` as a whole process. Prints wall time, peak resident memory and the
# page count of each. Long reports keep their finished pages in a temporary file, so the peak
# should grow with the rows only by what the query holds.
#
# usage: [FORMAT=html|xls] bench/memory_bench.sh BUILD_DIR [RUNS] [ROWS...]   (a Release build)
# needs: /usr/bin/time, pdfinfo
#
# On the development VM (RelWithDebInfo, best of 3; the VM was shared, so the times vary), before
# the temporary page file:
#     10,000 rows 0.16 s 62 MB; 100,000 rows 1.43 s 309 MB; 300,000 rows 6.96 s 854 MB
# and with it:
#     10,000 rows 0.16 s 61 MB; 100,000 rows 1.03 s 95 MB; 300,000 rows 3.06 s 134 MB
# FORMAT=html, 100,000 rows: 523 MB before, 96 MB with the document written as it grows.
set -euo pipefail
build=${1:?usage: memory_bench.sh BUILD_DIR [RUNS] [ROWS...]}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 300000)
format=${FORMAT:-pdf}
ctl="$build/src/cli/varneloctl"
[ -x "$ctl" ] || { echo "no varneloctl in $build" >&2; exit 1; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

echo "varneloctl render to $format, best of $runs runs (wall time, peak resident memory)"
for rows in "${sizes[@]}"; do
    mkdir -p "$work/$rows"
    /usr/bin/python3 "$here/bench_data.py" "$work/$rows" "$rows"
    measure "$rows rows" "$ctl" render "$work/bench.fr3" --constr "Data Source=$work/$rows/bench.db" --out "$work/$rows" --format "$format"
    [ "$format" != pdf ] || pdfinfo "$work/$rows/bench.pdf" | grep -E '^Pages'
    rm -rf "${work:?}/$rows"
done
