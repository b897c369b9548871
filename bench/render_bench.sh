#!/bin/bash
# A 10,000-row report (three columns, a group per 100 rows with its sum, a grand total, "page n
# of m") rendered to PDF three ways, each as a whole process: `varneloctl render` on a template
# against SQLite, python3-reportlab drawing the same table from the same rows, and LibreOffice
# converting the same rows as CSV; then the template again with an OnBeforePrint script that
# colours the negative amounts red, and once more with a cross-tab summary at the end. Prints wall
# time and peak memory of each.
#
# On the development VM (2 shared cores, page faults dear) in December 2026: varneloctl render
# 0.20 s of CPU (0.17 s when the report ran inside varneloctl, before the report process),
# ReportLab 0.58 s, the script variant within 11 % of the plain run. A report process costs one
# start of a Qt GUI program (about 45 ms of CPU there) on top of the report itself.
#
# usage: bench/render_bench.sh BUILD_DIR [RUNS]   (a Release build of varneloctl)
# needs: python3-reportlab, libreoffice-calc (optional: skipped when missing), /usr/bin/time
set -euo pipefail
build=${1:?usage: render_bench.sh BUILD_DIR [RUNS]}
runs=${2:-3}
ctl="$build/src/cli/varneloctl"
[ -x "$ctl" ] || ctl=""
engine="$build/bench/report_render_bench"
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

cat > "$work/reportlab_bench.py" <<'PY'
# The same table with ReportLab's canvas: group captions, rows, group sums, grand total, page n of m.
import sqlite3, sys
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfgen import canvas
work = sys.argv[1]
rows = sqlite3.connect(f"{work}/bench.db").execute("SELECT id, name, amount, grp FROM rows ORDER BY id").fetchall()
W, H = A4
top, bottom, left = H - 10 * mm, 10 * mm + 20, 10 * mm
def money(v): return f"{v:,.2f}"
def layout(c, total_pages):
    page = [1]
    y = [top]
    def footer():
        if c: c.setFont("Helvetica", 9); c.drawCentredString(W / 2, 10 * mm + 5, f"Page {page[0]} of {total_pages}")
    def header():
        if c:
            c.setFont("Helvetica-Bold", 9)
            c.drawString(left, y[0] - 12, "Id"); c.drawString(left + 75, y[0] - 12, "Name"); c.drawRightString(left + 410, y[0] - 12, "Amount")
            c.line(left, y[0] - 15, left + 412, y[0] - 15)
        y[0] -= 15
    def need(h):
        if y[0] - h < bottom:
            footer()
            if c: c.showPage()
            page[0] += 1; y[0] = top; header()
    if c: c.setFont("Helvetica-Bold", 14); c.drawCentredString(W / 2, y[0] - 16, "Bench report")
    y[0] -= 22; header()
    grand, gsum, grp = 0.0, 0.0, None
    for i, (rid, name, amount, g) in enumerate(rows):
        if g != grp:
            need(15); grp = g; gsum = 0.0
            if c: c.setFont("Helvetica-Bold", 9); c.drawString(left, y[0] - 12, f"Group {g}")
            y[0] -= 15
        need(12)
        if c:
            c.setFont("Helvetica", 9)
            c.drawString(left, y[0] - 10, str(rid)); c.drawString(left + 75, y[0] - 10, name); c.drawRightString(left + 410, y[0] - 10, money(amount))
        y[0] -= 12; gsum += amount; grand += amount
        if i + 1 == len(rows) or rows[i + 1][3] != g:
            need(15)
            if c: c.setFont("Helvetica-Bold", 9); c.drawString(left + 75, y[0] - 12, "Group total"); c.drawRightString(left + 410, y[0] - 12, money(gsum))
            y[0] -= 15
    need(18)
    if c: c.setFont("Helvetica-Bold", 9); c.drawString(left + 75, y[0] - 12, "Grand total"); c.drawRightString(left + 410, y[0] - 12, money(grand))
    footer()
    return page[0]
pages = layout(None, 0)
c = canvas.Canvas(f"{work}/reportlab.pdf", pagesize=A4)
layout(c, pages)
c.save()
PY


echo "10,000 rows, best of $runs runs (wall time, peak resident memory)"
if [ -n "$ctl" ]; then
    measure "varneloctl render" "$ctl" render "$work/bench.fr3" --constr "Data Source=$work/bench.db" --out "$work"
else
    measure "report engine (no varneloctl)" "$engine" "$work/bench.fr3" "Data Source=$work/bench.db" "$work"
fi
pdfinfo "$work/bench.pdf" | grep -E '^Pages'

# The same report with a script and a cross-tab. The script variant reads the amounts less 500, so
# about half are negative; an OnBeforePrint on the amount colours the negative ones red and the
# others black again (the colour changes back and forth). The third variant adds a cross-tab
# summary at the end: the amounts of all rows by group ten (rows) and group decade (columns).
/usr/bin/python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
script = """procedure AmountColour(Sender: TfrxComponent);
begin
  if <R."amount"> < 0 then
    M3.Font.Color := clRed
  else
    M3.Font.Color := clBlack;
end;

begin
end."""
escaped = (script.replace("&", "&#38;").replace("<", "&#60;").replace(">", "&#62;")
           .replace('"', "&#34;").replace("\n", "&#13;&#10;"))
t = open(f"{work}/bench.fr3").read()
t = t.replace('ReportOptions.Name="Bench"', f'ReportOptions.Name="Bench" ScriptText.Text="{escaped}"')
t = t.replace('Name="M3" ', 'Name="M3" OnBeforePrint="AmountColour" ')
t = t.replace("SELECT id, name, amount, grp", "SELECT id, name, amount - 500.0 AS amount, grp")
open(f"{work}/bench_script.fr3", "w").write(t)
cross = ('<TfrxADOQuery Name="Q2" UserName="C" SQL.Text="SELECT (grp - 1) % 10 AS tens, '
         '(grp - 1) / 10 AS decade, amount - 500.0 AS amount FROM rows"/>\n  </TfrxDataPage>')
t = t.replace("</TfrxDataPage>", cross, 1)
t = t.replace('<TfrxReportSummary Name="S" Top="170" Height="24"', '<TfrxReportSummary Name="S" Top="170" Height="60"')
t = t.replace("    </TfrxReportSummary>",
              '      <TfrxDBCrossView Name="X" Left="0" Top="30" Width="400" Height="20" DataSet="Q2" '
              'DataSetName="C" RowFields.Text="tens" ColumnFields.Text="decade" CellFields.Text="amount"/>\n'
              "    </TfrxReportSummary>")
open(f"{work}/bench_cross.fr3", "w").write(t)
PY
for variant in script cross; do
    label="with a script"; [ $variant = cross ] && label="with a script and a cross-tab summary"
    if [ -n "$ctl" ]; then
        measure "varneloctl render, $label" "$ctl" render "$work/bench_$variant.fr3" --constr "Data Source=$work/bench.db" --out "$work"
    else
        measure "report engine, $label" "$engine" "$work/bench_$variant.fr3" "Data Source=$work/bench.db" "$work"
    fi
done
pdfinfo "$work/bench_cross.pdf" | grep -E '^Pages'
measure "python3-reportlab" /usr/bin/python3 "$work/reportlab_bench.py" "$work"
pdfinfo "$work/reportlab.pdf" | grep -E '^Pages'
if command -v libreoffice > /dev/null; then
    export HOME="$work/home"; mkdir -p "$HOME"
    libreoffice --headless --convert-to pdf --outdir "$work/lo" "$work/bench.csv" > /dev/null 2>&1 || true # profile
    measure "libreoffice --convert-to pdf" libreoffice --headless --convert-to pdf --outdir "$work/lo" "$work/bench.csv"
    pdfinfo "$work/lo/bench.pdf" | grep -E '^Pages'
else
    echo "libreoffice: not installed, skipped"
fi
