// Two sub-reports side by side in one band, each longer than a page: read back from the PDF with
// pdftotext -bbox, both columns go on over the pages from where they left off.
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <map>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

using Word = test::PdfWord;
using test::pdfWords;

QString subPage(const QString& name, const QString& prefix, int rows) {
    return uR"(<TfrxReportPage Name="%1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxHeader Name="H%1" Top="0" Height="20" Width="300" ReprintOnNewPage="True">
      <TfrxMemoView Name="HM%1" Left="0" Top="0" Width="200" Height="20" Text="H%2"/>
    </TfrxHeader>
    <TfrxMasterData Name="D%1" Top="40" Height="20" Width="300" RowCount="%3">
      <TfrxMemoView Name="M%1" Left="0" Top="0" Width="200" Height="20" Text="%2[Line]"/>
    </TfrxMasterData>
  </TfrxReportPage>)"_s.arg(name, prefix)
        .arg(rows);
}

TEST(SideBySideSubreports, BothGoOnOverThePagesAndTheReportGoesOnBelowTheLonger) {
    // 1003 px between page header and footer: a column header and 49 rows of 20 px.
    constexpr int kRowsPerPage = 49;
    struct Case {
        int left, right;
    };
    for (const Case c : {Case{70, 90}, Case{90, 70}, Case{130, 30}}) {
        SCOPED_TRACE(c.left);
        const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Main" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PH" Top="0" Height="24" Width="718">
      <TfrxMemoView Name="H" Left="0" Top="0" Width="300" Height="20" Text="Header [Page#]"/>
    </TfrxPageHeader>
    <TfrxMasterData Name="Row" Top="40" Height="20" Width="718" RowCount="1">
      <TfrxSubreport Name="SA" Left="0" Top="0" Width="300" Height="20" Page="PA"/>
      <TfrxSubreport Name="SB" Left="360" Top="0" Width="300" Height="20" Page="PB"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Top="80" Height="20" Width="718">
      <TfrxMemoView Name="E" Left="0" Top="0" Width="300" Height="20" Text="After both"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PF" Top="120" Height="20" Width="718">
      <TfrxMemoView Name="F" Left="0" Top="0" Width="300" Height="20" Text="Footer [Page#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
  %1
  %2
</TfrxReport>)"_s.arg(subPage(u"PA"_s, u"A"_s, c.left), subPage(u"PB"_s, u"B"_s, c.right));
        test::TempDir dir;
        dir.write(u"Side.fr3"_s, xml.toUtf8());
        reportdb::ReportDatabase database;
        ReportRun run = runReport(dir.file(u"Side.fr3"_s), database, EngineSettings{});
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
        const auto pdf = exportRunPdf(run, dir.path());
        ASSERT_TRUE(pdf);
        const std::vector<Word> words = pdfWords(pdf->path);
        const int pages = words.empty() ? 0 : words.back().page;
        ASSERT_GE(pages, 2);

        // Memo text starts 2 px (GapX) in.
        const double leftX = 10 * 72 / 25.4 + 1.5, rightX = leftX + 360 * 0.75;
        // Each column: its rows in order, at its own left, page by page; per page the first rows
        // of both columns share a line below the page header.
        std::map<int, double> headerY, firstRowY;
        for (const QChar prefix : {u'A', u'B'}) {
            const int rows = prefix == u'A' ? c.left : c.right;
            const double x = prefix == u'A' ? leftX : rightX;
            int expected = 1, page = 0;
            double previousY = 0;
            for (const Word& w : words) {
                if (!w.text.startsWith(prefix) || w.text.size() < 2 || !w.text.at(1).isDigit()) continue;
                ASSERT_EQ(w.text, prefix + QString::number(expected)) << "page " << w.page;
                EXPECT_NEAR(w.x, x, 0.5) << w.text.toStdString();
                if (w.page != page) {
                    if (!firstRowY.contains(w.page))
                        firstRowY[w.page] = w.y;
                    else
                        EXPECT_NEAR(w.y, firstRowY[w.page], 0.5) << w.text.toStdString();
                    page = w.page;
                } else {
                    EXPECT_GT(w.y, previousY) << w.text.toStdString();
                }
                previousY = w.y;
                ++expected;
            }
            EXPECT_EQ(expected, rows + 1);
        }
        // One header and one footer a page: a page the left column made is not finished again.
        std::map<int, int> headers, footers, columnHeads;
        double afterY = -1, lastRowY = 0;
        for (const Word& w : words) {
            if (w.text == u"Header"_s) ++headers[w.page], headerY[w.page] = w.y;
            if (w.text == u"Footer"_s) ++footers[w.page];
            if (w.text == u"After"_s) {
                EXPECT_EQ(w.page, pages);
                afterY = w.y;
            }
            if (w.page == pages && (w.text.startsWith(u'A') || w.text.startsWith(u'B')) &&
                w.text.size() > 1 && w.text.at(1).isDigit())
                lastRowY = std::max(lastRowY, w.y);
        }
        for (int p = 1; p <= pages; ++p) {
            EXPECT_EQ(headers[p], 1) << "page " << p;
            EXPECT_EQ(footers[p], 1) << "page " << p;
            if (p > 1 && firstRowY.contains(p)) {
                // Below the page header (24 px) and the column's header (20 px).
                EXPECT_NEAR(firstRowY[p] - headerY[p], 33, 0.5) << "page " << p;
            }
        }
        // Each column's header heads it on every page it prints on, the first rows right below.
        for (const Word& w : words) {
            if (w.text != u"HA"_s && w.text != u"HB"_s) continue;
            EXPECT_NEAR(w.x, w.text == u"HA"_s ? leftX : rightX, 0.5);
            ASSERT_TRUE(firstRowY.contains(w.page)) << w.text.toStdString() << " on page " << w.page;
            EXPECT_NEAR(firstRowY[w.page] - w.y, 15, 0.5) << w.text.toStdString() << " on page " << w.page;
            ++columnHeads[w.page];
        }
        for (int p = 1; p <= pages; ++p)
            EXPECT_EQ(columnHeads[p],
                      int(c.left > kRowsPerPage * (p - 1)) + int(c.right > kRowsPerPage * (p - 1)))
                << "page " << p;
        EXPECT_GT(afterY, lastRowY);
        EXPECT_EQ(pages, (std::max(c.left, c.right) + kRowsPerPage - 1) / kRowsPerPage);
    }
}

} // namespace
