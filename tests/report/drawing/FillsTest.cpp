// Hatched fills and frame shadows: templates written here, drawn into page images by the renderer
// and into a PDF that qpdf opens for us.
#include "report/drawing/Renderer.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

// One title band on a page without margins, so band pixels are page pixels.
QString titleTemplate(const QString& objects) {
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="0" RightMargin="0" TopMargin="0" BottomMargin="0">
    <TfrxReportTitle Name="T" Top="0" Height="300" Width="790">
%1
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(objects);
}

ReportRun run(test::TempDir& dir, const QString& xml) {
    dir.write(u"Fill.fr3"_s, xml.toUtf8());
    reportdb::ReportDatabase database;
    return runReport(dir.file(u"Fill.fr3"_s), database, EngineSettings{});
}

bool isRed(const QColor& c) {
    return c.red() > 200 && c.green() < 128 && c.blue() < 128;
}

// Each style fills an 80 px square in red. Hatch lines are 8 px apart, the first 4.5 px in (on
// pixel centres): probe points lie on one family of lines only, or (N) on none.
TEST(HatchedFill, EachStyleDrawsItsLinesAndNothingBetween) {
    struct Case {
        const char* attributes;
        bool horizontal, vertical, forward, backward, between;
    };
    const std::vector<Case> cases{
        {R"(Color="255" BrushStyle="bsHorizontal")", true, false, false, false, false},
        {R"(Color="255" BrushStyle="bsVertical")", false, true, false, false, false},
        {R"(Color="255" BrushStyle="bsFDiagonal")", false, false, true, false, false},
        {R"(Color="255" BrushStyle="bsBDiagonal")", false, false, false, true, false},
        {R"(Color="255" BrushStyle="bsCross")", true, true, false, false, false},
        {R"(Color="255" BrushStyle="bsDiagCross")", false, false, true, true, false},
        {R"(Color="255" BrushStyle="bsSolid")", true, true, true, true, true},
        {R"(Color="255" BrushStyle="bsClear")", false, false, false, false, false},
        {R"(Fill.BackColor="255" Fill.Style="bsCross")", true, true, false, false, false},
    };
    QString objects;
    for (size_t i = 0; i < cases.size(); ++i)
        objects +=
            uR"(<TfrxMemoView Name="M%1" Left="%2" Top="0" Width="80" Height="80" %3 Text=""/>)"_s.arg(i)
                .arg(i * 85 + 5)
                .arg(QLatin1StringView(cases[i].attributes));
    test::TempDir dir;
    const ReportRun r = run(dir, titleTemplate(objects));
    ASSERT_EQ(r.prepared.pages.size(), 1u);
    const QImage image = renderPage(r.prepared.pages[0], 96);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int x0 = int(i) * 85 + 5;
        const auto red = [&](int x, int y) { return isRed(image.pixelColor(x0 + x, y)); };
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(red(42, 12), c.horizontal);
        EXPECT_EQ(red(12, 42), c.vertical);
        EXPECT_EQ(red(22, 18), c.forward);  // x - y = 4
        EXPECT_EQ(red(22, 14), c.backward); // x + y = 36
        EXPECT_EQ(red(16, 16), c.between);
        // Nothing outside the memo: lines end at its edges.
        EXPECT_EQ(image.pixelColor(x0 + 82, 12), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(x0 + 12, 82), QColor(Qt::white));
    }
}

// A hatched ellipse keeps its lines inside the curve, not its bounding box.
TEST(HatchedFill, ShapeLinesStayInsideTheShape) {
    test::TempDir dir;
    const ReportRun r = run(
        dir,
        titleTemplate(
            uR"(<TfrxShapeView Name="E" Left="0" Top="0" Width="80" Height="80" Shape="skEllipse" Color="255" BrushStyle="bsHorizontal"/>)"_s));
    ASSERT_EQ(r.prepared.pages.size(), 1u);
    const QImage image = renderPage(r.prepared.pages[0], 96);
    EXPECT_TRUE(isRed(image.pixelColor(40, 12)));
    EXPECT_TRUE(isRed(image.pixelColor(40, 44)));
    EXPECT_EQ(image.pixelColor(40, 48), QColor(Qt::white)); // between lines: no solid fill
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::white));   // in the box, outside the ellipse
    EXPECT_EQ(image.pixelColor(75, 76), QColor(Qt::white));
}

// In the PDF the hatch is stroked vector lines: qpdf shows line operators and no image.
TEST(HatchedFill, PdfDrawsLinesNotAnImage) {
    test::TempDir dir;
    ReportRun r = run(
        dir,
        titleTemplate(
            uR"(<TfrxMemoView Name="M" Left="40" Top="40" Width="160" Height="80" Color="16711680" BrushStyle="bsDiagCross" Text=""/>)"_s));
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    const test::ToolResult qdf = test::runTool(
        u"qpdf"_s, {u"--qdf"_s, u"--object-streams=disable"_s, pdf->path, dir.file(u"qdf.pdf"_s)});
    ASSERT_EQ(qdf.exitCode, 0) << qdf.err.toStdString();
    QFile file(dir.file(u"qdf.pdf"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    EXPECT_FALSE(text.contains(u"/Subtype /Image"_s));
    EXPECT_FALSE(text.contains(QRegularExpression(u"(?m) Do$"_s)));
    EXPECT_FALSE(text.contains(u"/Pattern"_s));
    // 160 x 80 px at 8 px steps: about 30 lines each way.
    const qsizetype lines = text.count(QRegularExpression(u"(?m)^[-0-9. ]+ l S$"_s));
    EXPECT_GE(lines, 50) << text.toStdString();
    // Stroked in blue.
    EXPECT_TRUE(text.contains(QRegularExpression(u"(?m)^0 0 1 RG$"_s))) << text.toStdString();
}

// The shadow lies right of and below the object, offset by its width; none above or left.
TEST(FrameShadow, DrawnRightAndBelowInItsColourAndWidth) {
    test::TempDir dir;
    const ReportRun r = run(dir, titleTemplate(uR"(
      <TfrxMemoView Name="S" Left="20" Top="20" Width="100" Height="50" Frame.Typ="15" Frame.DropShadow="True" Frame.ShadowColor="16711680" Frame.ShadowWidth="6" Text=""/>
      <TfrxMemoView Name="D" Left="20" Top="120" Width="100" Height="50" Frame.Typ="15" Frame.DropShadow="True" Text=""/>
      <TfrxMemoView Name="N" Left="20" Top="220" Width="100" Height="50" Frame.Typ="15" Text=""/>)"_s));
    ASSERT_EQ(r.prepared.pages.size(), 1u);
    const QImage image = renderPage(r.prepared.pages[0], 96);
    const QColor blue(0, 0, 255), black(0, 0, 0), white(Qt::white);
    struct Probe {
        int x, y;
        QColor expected;
    };
    const std::vector<Probe> probes{
        {123, 50, blue},   {125, 74, blue},  {60, 74, blue}, // right, corner, bottom
        {123, 23, white},  {23, 74, white},  {128, 50, white},  {60, 78, white},  {60, 45, white},
        {122, 150, black}, {60, 172, black}, {126, 150, white}, {60, 176, white}, // 4 px, black
        {122, 250, white}, {60, 272, white},                                      // no shadow
    };
    for (const Probe& p : probes)
        EXPECT_EQ(image.pixelColor(p.x, p.y), p.expected) << p.x << "," << p.y;
}

} // namespace
