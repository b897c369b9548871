// Cross-tabs as the reader models them: field lists, flags, and the memo document of their
// PropData, whose last sections no strict XML parser accepts.
#include "report/template/CrossTab.h"

#include "report/template/TemplateReader.h"
#include "report/TemplateTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::PropBuilder;

namespace {

// The memo document as the designer stores it: a memo per part, then `<item n/>` lists.
const QByteArray kMemos =
    R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>)"
    R"(<TfrxMemoView Name="C0" Width="70" Height="22" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Tag="0" Style="cell" Text="0"/>)"
    R"(<TfrxMemoView Name="C1" Frame.Typ="15" Fill.BackColor="15790320" Text="0"><TfrxShapeView Name="S1"/></TfrxMemoView>)"
    R"(<TfrxMemoView Name="C2" Text="0"/><TfrxMemoView Name="C3" Text="0"/>)"
    R"(</cellmemos><cellheadermemos/><columnmemos>)"
    R"(<TfrxMemoView Name="Col0" HAlign="haCenter" Font.Style="1" Text=""/>)"
    R"(</columnmemos><columntotalmemos><TfrxMemoView Name="CT0" Text="Grand Total"/></columntotalmemos>)"
    R"(<cornermemos><TfrxMemoView Name="K0" Text="Region &amp; &#34;area&#34;"/></cornermemos>)"
    R"(<rowmemos><TfrxMemoView Name="R0" Text=""/></rowmemos>)"
    R"(<rowtotalmemos><TfrxMemoView Name="RT0" Text="Grand Total"/></rowtotalmemos>)"
    R"(<cellfunctions><item 1/><item 5/></cellfunctions><columnsort><item 2/></columnsort>)"
    R"(<rowsort><item 1/></rowsort></cross>)";

QString crossTab(const QString& attributes, const QByteArray& memos) {
    const QString propData = PropBuilder().name("Memos").binary(memos).byte(0).hex();
    return uR"(<TfrxReport><TfrxReportPage Name="P"><TfrxChild Name="Ch" Height="100">
<TfrxDBCrossView Name="X" Left="10" Top="5" Width="200" Height="100" Font.Name="Tahoma" DataSet="Q" DataSetName="Sales" %1 PropData="%2"/>
</TfrxChild></TfrxReportPage></TfrxReport>)"_s.arg(attributes, propData);
}

// A copy: the tests keep it beyond the template they parse on the fly.
CrossTabData model(const Template& t) {
    const ReportObject& o = t.pages.at(0).bands.at(0).objects.at(0);
    if (o.kind != ObjectKind::CrossTab || !o.crossTab) throw std::runtime_error("no cross-tab model");
    return *o.crossTab;
}

} // namespace

TEST(CrossTabReader, ReadsFieldsFlagsAndTheMemoDocument) {
    const Template t = parseTemplate(
        crossTab(
            uR"(RowFields.Text="Region" ColumnFields.Text="Year&#13;&#10;&lt;Sales.&#34;Month&#34;&gt;" ColumnLevels="2" CellFields.Text="Amount&#13;&#10;Customer" CellLevels="2" ShowColumnTotal="False" ShowCorner="False" AutoSize="False" DownThenAcross="True" AddWidth="4")"_s,
            kMemos)
            .toUtf8());
    const CrossTabData& x = model(t);
    EXPECT_TRUE(x.dataBound);
    EXPECT_EQ(x.rowFields, QStringList{u"Region"_s});
    EXPECT_EQ(x.columnFields, (QStringList{u"Year"_s, u"<Sales.\"Month\">"_s}));
    EXPECT_EQ(x.cellFields, (QStringList{u"Amount"_s, u"Customer"_s}));
    EXPECT_EQ(x.rowLevels, 1);
    EXPECT_EQ(x.columnLevels, 2);
    EXPECT_EQ(x.cellLevels, 2);
    EXPECT_FALSE(x.showColumnTotal);
    EXPECT_FALSE(x.showCorner);
    EXPECT_TRUE(x.showRowTotal);
    EXPECT_FALSE(x.autoSize);
    EXPECT_TRUE(x.downThenAcross);
    EXPECT_EQ(x.addWidth, 4);

    // The sections that are not XML: numbering 1 sum, 5 count; sorts 0, 1, 2.
    EXPECT_EQ(x.cellFunctions, (QList{CrossTabData::Function::Sum, CrossTabData::Function::Count}));
    EXPECT_EQ(x.columnSort, QList{CrossTabData::Sort::None});
    EXPECT_EQ(x.rowSort, QList{CrossTabData::Sort::Descending});

    // Memos of each section, read as the reader reads memos anywhere; a cell's shape is not a cell.
    ASSERT_EQ(x.cellMemos.size(), 4);
    EXPECT_EQ(x.cellHeaderMemos.size(), 0);
    ASSERT_EQ(x.columnMemos.size(), 1);
    ASSERT_EQ(x.cornerMemos.size(), 1);
    EXPECT_EQ(x.rowMemos.size(), 1);
    EXPECT_EQ(x.rowTotalMemos.size(), 1);
    const ReportObject& c0 = x.cellMemos[0];
    ASSERT_TRUE(c0.memo());
    EXPECT_EQ(c0.rect.size(), QSizeF(70, 22));
    EXPECT_EQ(c0.memo()->hAlign, HAlign::Right);
    EXPECT_EQ(c0.memo()->displayFormat.kind, DisplayFormat::Kind::Numeric);
    EXPECT_EQ(c0.memo()->displayFormat.formatStr, u"%2.2n"_s);
    EXPECT_EQ(c0.font.name, u"Tahoma"_s); // the cross-tab's font
    EXPECT_EQ(x.cellMemos[1].frame.sides, 15);
    EXPECT_EQ(x.cellMemos[1].fill, QColor(240, 240, 240));
    EXPECT_TRUE(x.columnMemos[0].font.bold());
    EXPECT_EQ(x.columnTotalMemos[0].memo()->text, u"Grand Total"_s);
    EXPECT_EQ(x.cornerMemos[0].memo()->text, u"Region & \"area\""_s);
    // Cell memos run column by column, the data row before the total row, cell levels innermost.
    EXPECT_EQ(x.cellMemo(1, 0, 0)->name, u"C1"_s);
    EXPECT_EQ(x.cellMemo(0, 1, 0)->name, u"C2"_s);
}

// The document after a 32-bit length, defaults of a cross-tab written without lists, the
// script-filled kind, and damaged documents: nothing throws, what was read stays.
TEST(CrossTabReader, LenientWithWhatItIsGiven) {
    const QByteArray sized = PropBuilder().le<quint32>(quint32(kMemos.size())).bytes() + kMemos;
    EXPECT_EQ(model(parseTemplate(crossTab(u"RowFields.Text=\"Region\""_s, sized).toUtf8())).cellMemos.size(),
              4);

    const CrossTabData& bare = model(parseTemplate(crossTab({}, {}).toUtf8()));
    EXPECT_EQ(bare.rowLevels, 0);
    EXPECT_EQ(bare.cellLevels, 1);
    EXPECT_TRUE(bare.showRowTotal && bare.showColumnTotal && bare.autoSize);
    EXPECT_TRUE(bare.cellMemos.isEmpty());
    EXPECT_EQ(bare.cellMemo(0, 0, 0), nullptr);

    const Template script = parseTemplate(
        R"(<TfrxReport><TfrxReportPage Name="P"><TfrxCrossView Name="X" RowLevels="2" ColumnLevels="1"/></TfrxReportPage></TfrxReport>)");
    const ReportObject& s = script.pages.at(0).objects.at(0);
    ASSERT_TRUE(s.crossTab);
    EXPECT_FALSE(s.crossTab->dataBound);
    EXPECT_EQ(s.crossTab->rowLevels, 2);

    const QByteArray damaged[] = {
        kMemos.left(kMemos.indexOf("<rowsort>") + 14),  // cut inside the last list
        kMemos.left(kMemos.indexOf("Name=\"C1\"") + 9), // cut inside an element
        "<cross><cellmemos><TfrxMemoView Text=\"a\" = / < ></cellmemos></cross>",
        "</x></y><cross><<<>>><cellfunctions><item/><item =\"3\"/></cellfunctions>",
        "\xFF\xFE garbage",
    };
    for (const QByteArray& d : damaged) {
        const CrossTabData& x = model(parseTemplate(crossTab(u"RowFields.Text=\"R\""_s, d).toUtf8()));
        EXPECT_EQ(x.rowFields, QStringList{u"R"_s}) << d.constData();
    }
    const CrossTabData& cut = model(parseTemplate(crossTab({}, damaged[0]).toUtf8()));
    EXPECT_EQ(cut.cellFunctions.size(), 2);
    EXPECT_EQ(cut.cellMemos.size(), 4);
}
