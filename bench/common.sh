# Shared by the report benchmarks: a work folder holding the 10,000-row data (SQLite and CSV) and
# the template, and `measure`, which times a whole process. Sourced after `build` and `runs` are set.
# shellcheck shell=bash
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

/usr/bin/python3 "$here/bench_data.py" "$work"
cp "$here/bench.fr3" "$work/bench.fr3"

measure() { # name, command...: the best wall time of $runs runs and its peak memory
    local name=$1; shift
    local best="" mem=""
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/err" || { cat "$work/err"; return 1; }
        read -r secs kb < "$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; mem=$kb; fi
    done
    printf '%-34s %8.2f s %8.1f MB\n' "$name" "$best" "$(awk "BEGIN{print $mem/1024}")"
}
