// Helpers for the Excel and HTML export tests: a sales list template on SQLite, and python3-xlrd
// as the independent reader of the workbooks.
#pragma once

#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>

namespace varnelo::test {

// Title (with Turkish letters and a coloured fill), column headers over a line, a group per
// region with its sum, the rows (an integer field, text, an amount with "%2.2n", the report date),
// the grand total and "Page n of m". %SHAPES% takes extra objects for the title band.
inline const QString kExportTemplate = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="%REPORTNAME%">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Top="0" Height="60" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="550" Height="26" Font.Name="Arial" Font.Height="-19" Font.Style="1" HAlign="haCenter" Text="Satış raporu"/>
      <TfrxMemoView Name="T2" Left="0" Top="30" Width="400" Height="20" Font.Style="2" Font.Color="255" Fill.BackColor="65535" VAlign="vaCenter" Frame.Typ="15" Text="Şube: İzmir ğüşıöç ĞÜŞİÖÇ"/>
      <TfrxMemoView Name="T3" Left="400" Top="30" Width="150" Height="20" HAlign="haRight" DisplayFormat.Kind="fkDateTime" DisplayFormat.FormatStr="dd.mm.yyyy" Text="[Date]"/>
      %SHAPES%
    </TfrxReportTitle>
    <TfrxPageHeader Name="PH" Top="70" Height="22" Width="718">
      <TfrxMemoView Name="H1" Left="0" Top="0" Width="100" Height="20" Font.Style="1" Text="No"/>
      <TfrxMemoView Name="H2" Left="100" Top="0" Width="300" Height="20" Font.Style="1" Text="Customer"/>
      <TfrxMemoView Name="H3" Left="400" Top="0" Width="150" Height="20" Font.Style="1" HAlign="haRight" Text="Amount"/>
      <TfrxLineView Name="HL" Left="0" Top="21" Width="550" Height="0" Frame.Typ="4" Frame.Width="2"/>
    </TfrxPageHeader>
    <TfrxGroupHeader Name="GH" Top="110" Height="24" Width="718" Condition="Sales.&#34;region&#34;">
      <TfrxMemoView Name="G1" Left="0" Top="2" Width="400" Height="20" Font.Style="1" Fill.BackColor="15790320" Text="Group: [Sales.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="150" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="100" Height="20" Text="[Sales.&#34;id&#34;]"/>
      <TfrxMemoView Name="M2" Left="100" Top="0" Width="300" Height="20" Font.Name="Times New Roman" Text="[Sales.&#34;customer&#34;]"/>
      <TfrxMemoView Name="M3" Left="400" Top="0" Width="150" Height="20" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[Sales.&#34;amount&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="190" Height="24" Width="718">
      <TfrxMemoView Name="F1" Left="100" Top="2" Width="300" Height="20" Font.Style="1" Text="Total [Sales.&#34;region&#34;]:"/>
      <TfrxMemoView Name="F2" Left="400" Top="2" Width="150" Height="20" Font.Style="1" HAlign="haRight" Frame.Typ="4" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="S" Top="230" Height="30" Width="718">
      <TfrxMemoView Name="S1" Left="100" Top="4" Width="300" Height="20" Font.Style="1" Text="Grand total:"/>
      <TfrxMemoView Name="S2" Left="400" Top="4" Width="150" Height="20" Font.Style="1" HAlign="haRight" Frame.Typ="12" Frame.Style="fsDouble" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PF" Top="280" Height="22" Width="718">
      <TfrxMemoView Name="P1" Left="0" Top="2" Width="550" Height="18" HAlign="haCenter" Text="Page [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)");

inline QString exportTemplate(const QString& shapes = {}, const QString& reportName = {}) {
    return QString(kExportTemplate)
        .replace(QStringLiteral("%SHAPES%"), shapes)
        .replace(QStringLiteral("%REPORTNAME%"), reportName);
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        database.setConnectionString(writeSalesDatabase(dir.file(QStringLiteral("sales.db"))));
    }

    report::ReportRun run(const QString& xml, const QString& name = QStringLiteral("Sales.fr3")) {
        dir.write(name, xml.toUtf8());
        report::EngineSettings s;
        s.format = report::FormatSettings{}; // "." decimals, "," thousands, dd/mm/yyyy
        s.now = QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5));
        return report::runReport(dir.file(name), database, s);
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

// The first worksheet of a workbook as python3-xlrd reads it (formatting included): every
// non-empty cell with type, value, number format, font, fill, alignment and borders; merged
// ranges; column widths and row heights. Empty object when xlrd cannot read the file.
inline QJsonObject readWorkbook(const QString& path) {
    static const QString script = QStringLiteral(R"PY(
import json, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
def rgb(i):
    c = b.colour_map.get(i)
    return None if c is None else '#%02x%02x%02x' % tuple(c)
cells = []
for r in range(s.nrows):
    for c in range(s.ncols):
        cell = s.cell(r, c)
        xf = b.xf_list[cell.xf_index]
        font = b.font_list[xf.font_index]
        v = cell.value
        if cell.ctype == xlrd.XL_CELL_DATE:
            v = list(xlrd.xldate_as_tuple(v, b.datemode))
        bd = xf.border
        cells.append(dict(r=r, c=c, t=cell.ctype, v=v, fmt=b.format_map[xf.format_key].format_str,
            font=font.name, size=font.height, bold=bool(font.bold), italic=bool(font.italic), color=rgb(font.colour_index),
            fill=rgb(xf.background.pattern_colour_index) if xf.background.fill_pattern else None,
            h=xf.alignment.hor_align, va=xf.alignment.vert_align, wrap=bool(xf.alignment.text_wrapped),
            borders=[bd.left_line_style, bd.right_line_style, bd.top_line_style, bd.bottom_line_style]))
json.dump(dict(name=s.name, rows=s.nrows, cols=s.ncols, merged=[list(m) for m in s.merged_cells], cells=cells,
    widths={str(c): i.width for c, i in s.colinfo_map.items()},
    heights={str(r): i.height for r, i in s.rowinfo_map.items()}), sys.stdout)
)PY");
    const ToolResult r = runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "xlrd could not read " << path.toStdString() << ":\n" << r.err.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// The non-empty cells of readWorkbook's answer (type > 0: 1 text, 2 number, 3 date, 6 blank).
inline QList<QJsonObject> workbookCells(const QJsonObject& book, int type = -1) {
    QList<QJsonObject> out;
    for (const QJsonValue& v : book.value(QStringLiteral("cells")).toArray()) {
        const QJsonObject c = v.toObject();
        const int t = c.value(QStringLiteral("t")).toInt();
        if (type < 0 ? (t == 1 || t == 2 || t == 3) : t == type) out << c;
    }
    return out;
}

inline QJsonObject cellWithText(const QJsonObject& book, const QString& text) {
    for (const QJsonObject& c : workbookCells(book, 1))
        if (c.value(QStringLiteral("v")).toString() == text) return c;
    return {};
}

} // namespace varnelo::test
