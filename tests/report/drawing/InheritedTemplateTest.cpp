// An inherited template end to end: the parent's variables with the child's values in the text, and
// the parent's picture kept in the bare PNG form drawn where it stands, read back from the PDF.
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

QString redPngPropData() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return test::PropBuilder().name("PNG").binary(png).byte(0).hex();
}

TEST(InheritedTemplate, ChildValuesAndParentPictureAreDrawn) {
    test::TempDir dir;
    dir.write(u"Base.fr3"_s, uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="2.3.6">
  <Variables><item Name=" Genel"/><item Name="Firma" Value="'ACME'"/><item Name="Yil" Value="2020"/></Variables>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="200" Width="718">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="300" Height="20" Text="Firma: [Firma] Yil: [Yil] [Yeni]"/>
      <TfrxPictureView Name="Pic" Left="400" Top="0" Width="100" Height="100" KeepAspectRatio="False" Picture.PropData="%1"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(redPngPropData())
                                 .toUtf8());
    dir.write(u"Child.fr3"_s, R"(<?xml version="1.0" encoding="utf-8"?>
<inherited ParentReport="C:\Raporlar\Base.fr3">
  <Variables><item InheritedName=" Genel"/><item InheritedName="Firma" Value="'Varnelo'"/><item InheritedName="Yil"/><item Name="Yeni" Value="'eklendi'"/></Variables>
  <inherited Name="Page1"><inherited Name="T"><inherited Name="M"/><inherited Name="Pic"/></inherited></inherited>
</inherited>)");
    reportdb::ReportDatabase database;
    ReportRun run = runReport(dir.file(u"Child.fr3"_s), database, EngineSettings{});
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto pdf = exportRunPdf(run, dir.path());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(test::pdfPages(pdf->path).value(0).simplified(), u"Firma: Varnelo Yil: 2020 eklendi"_s);

    ASSERT_EQ(test::runTool(u"pdftoppm"_s,
                            {u"-r"_s, u"96"_s, u"-png"_s, u"-singlefile"_s, pdf->path, dir.file(u"page"_s)})
                  .exitCode,
              0);
    const QImage page(dir.file(u"page.png"_s));
    ASSERT_FALSE(page.isNull());
    // 10 mm margin is about 38 px: the picture spans 438..538 across and 38..138 down.
    for (const QPoint at : {QPoint(488, 88), QPoint(445, 45), QPoint(530, 130)})
        EXPECT_EQ(page.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
    EXPECT_EQ(page.pixelColor(QPoint(488, 160)), QColor(Qt::white));
}

} // namespace
