#!/bin/bash
# The 10,000-row report of render_bench.sh exported to Excel (.xls) three ways, each as a whole
# process: `varneloctl render --format xls` (start, query, layout, export), python3-xlwt writing
# the same cells from the same rows, and LibreOffice converting the same rows as CSV. Prints wall
# time and peak memory of each.
#
# usage: bench/xls_bench.sh BUILD_DIR [RUNS]   (a Release build of varneloctl)
# needs: python3-xlwt, libreoffice-calc (optional: skipped when missing), /usr/bin/time
set -euo pipefail
build=${1:?usage: xls_bench.sh BUILD_DIR [RUNS]}
runs=${2:-3}
ctl="$build/src/cli/varneloctl"
[ -x "$ctl" ] || { echo "no varneloctl in $build" >&2; exit 1; }
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

cat > "$work/xlwt_bench.py" <<'PY'
# The same cells with xlwt: title, column headers, a caption and a sum per group of 100, the rows
# (id and amount as numbers, the amount with a thousands format), the grand total.
import sqlite3, sys
import xlwt
work = sys.argv[1]
rows = sqlite3.connect(f"{work}/bench.db").execute("SELECT id, name, amount, grp FROM rows ORDER BY id").fetchall()
bold = xlwt.easyxf("font: bold on")
money = xlwt.easyxf(num_format_str="#,##0.00")
bold_money = xlwt.easyxf("font: bold on; borders: top thin", num_format_str="#,##0.00")
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Bench")
ws.write_merge(0, 0, 0, 2, "Bench report", xlwt.easyxf("font: bold on, height 285; align: horiz center"))
ws.write(1, 0, "Id", bold); ws.write(1, 1, "Name", bold); ws.write(1, 2, "Amount", bold)
r, grp, gsum, grand = 2, None, 0.0, 0.0
for i, (rid, name, amount, g) in enumerate(rows):
    if g != grp:
        ws.write(r, 0, f"Group {g}", bold); r += 1; grp = g; gsum = 0.0
    ws.write(r, 0, rid); ws.write(r, 1, name); ws.write(r, 2, amount, money); r += 1
    gsum += amount; grand += amount
    if i + 1 == len(rows) or rows[i + 1][3] != g:
        ws.write(r, 1, "Group total", bold); ws.write(r, 2, gsum, bold_money); r += 1
ws.write(r, 1, "Grand total", bold); ws.write(r, 2, grand, bold_money)
wb.save(f"{work}/xlwt.xls")
PY

cells() { # the number of non-empty cells xlrd finds
    /usr/bin/python3 -c 'import sys, xlrd; s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); print("  cells:", sum(1 for r in range(s.nrows) for c in range(s.ncols) if s.cell_type(r, c) in (1, 2, 3)), "rows:", s.nrows)' "$1"
}

echo "10,000 rows to .xls, best of $runs runs (wall time, peak resident memory)"
measure "varneloctl render --format xls" "$ctl" render "$work/bench.fr3" --format xls --constr "Data Source=$work/bench.db" --out "$work"
cells "$work/bench.xls"
measure "varneloctl render (pdf, for scale)" "$ctl" render "$work/bench.fr3" --constr "Data Source=$work/bench.db" --out "$work"
measure "python3-xlwt" /usr/bin/python3 "$work/xlwt_bench.py" "$work"
cells "$work/xlwt.xls"
if command -v libreoffice > /dev/null; then
    export HOME="$work/home"; mkdir -p "$HOME"
    libreoffice --headless --convert-to xls --outdir "$work/lo" "$work/bench.csv" > /dev/null 2>&1 || true # profile
    measure "libreoffice --convert-to xls" libreoffice --headless --convert-to xls --outdir "$work/lo" "$work/bench.csv"
    cells "$work/lo/bench.xls"
else
    echo "libreoffice: not installed, skipped"
fi
