// Template scripts in a report run: handlers that set text, colour and visibility per row, the main
// block's report variables and globals read by memo expressions. The PDF is read back with
// poppler's pdftotext and pdftoppm.
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QImage>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

// Four sales rows; the script goes into ScriptText.Text escaped as the designer writes it.
const QString kTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ScriptText.Text="%SCRIPT%" OnStartReport="Started">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, amount FROM sales WHERE id &#60;= 4 ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="700" Height="20" Text="[Greeting] [Names[2]] [Count] [Mode]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="60" Height="24" Width="718" DataSet="Q" DataSetName="Sales" OnBeforePrint="RowBefore">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="300" Height="20" Text="x"/>
      <TfrxMemoView Name="M2" Left="400" Top="0" Width="150" Height="20" OnBeforePrint="AmountBefore" Text="[Sales.&#34;amount&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Hidden" Top="120" Height="24" Width="718" OnBeforePrint="HideMe">
      <TfrxMemoView Name="S1" Left="0" Top="0" Width="300" Height="20" Text="should not print"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PF" Top="200" Height="24" Width="718">
      <TfrxMemoView Name="P1" Left="0" Top="0" Width="300" Height="20" Text="Total [Total] of [Count]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;

const QString kScript = uR"(var
  Total: Extended;
  Names: array[1..3] of string;
  Count: Integer;

procedure Started(Sender: TfrxComponent);
begin
  Set('Mode', 'started');
end;

procedure RowBefore(Sender: TfrxComponent);
begin
  Inc(Count);
  Total := Total + <Sales."amount">;
  if <Sales."id"> mod 2 = 0 then
    M1.Text := 'even row ' + IntToStr(<Line>)
  else
    M1.Memo.Text := 'odd row ' + IntToStr(<Line>);
end;

procedure AmountBefore(Sender: TfrxComponent);
begin
  // the colour stays until reset, so every row sets it
  with TfrxMemoView(Sender) do
    if <Sales."id"> = 3 then begin
      Fill.BackColor := clRed;
      Frame.Typ := [ftLeft, ftBottom];
      Font.Style := fsBold + fsItalic;
    end else begin
      Color := clNone;
      Frame.Typ := 0;
      Font.Style := 0;
    end;
end;

procedure HideMe(Sender: TfrxComponent);
begin
  Hidden.Visible := False;
end;

begin
  Report.Variables['Greeting'] := 'Hello';
  Names[2] := 'second';
end.
)"_s;

QString escaped(const QString& script) {
    return script.toHtmlEscaped().replace(u"\n"_s, u"&#13;&#10;"_s);
}

class ScriptEngineTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    std::pair<ReportRun, QString> render(const QString& script) {
        dir.write(u"S.fr3"_s, QString(kTemplate).replace(u"%SCRIPT%"_s, escaped(script)).toUtf8());
        EngineSettings settings;
        settings.format = FormatSettings{};
        ReportRun run = runReport(dir.file(u"S.fr3"_s), database, settings);
        const auto file = exportRunPdf(run, dir.path());
        return {std::move(run), file ? file->path : QString()};
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

TEST_F(ScriptEngineTest, HandlersSetTextColourAndVisibilityAndMemosReadGlobals) {
    auto [run, pdf] = render(kScript);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const QString text = test::pdfPages(pdf).join(u'\n');
    for (const QString& e : {u"Hello second 0 started"_s, u"odd row 1"_s, u"even row 2"_s, u"odd row 3"_s,
                             u"even row 4"_s, u"Total 102.5 of 4"_s})
        EXPECT_TRUE(text.contains(e)) << e.toStdString() << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(u"should not print"_s));
    std::vector<const PreparedItem*> amounts;
    for (const PreparedItem& item : run.prepared.pages.at(0).items)
        if (item.name == u"M2") amounts.push_back(&item);
    ASSERT_EQ(amounts.size(), 4u);
    EXPECT_EQ(amounts[2]->frame.sides, Frame::Left | Frame::Bottom);
    EXPECT_EQ(amounts[2]->font.style, Font::Bold | Font::Italic);
    EXPECT_EQ(amounts[3]->frame.sides, 0);
    EXPECT_EQ(amounts[3]->font.style, 0);

    // Row 3's amount is filled red by its handler; row 4's is reset: the page at 96 dpi.
    ASSERT_EQ(test::runTool(u"pdftoppm"_s,
                            {u"-png"_s, u"-r"_s, u"96"_s, u"-singlefile"_s, pdf, dir.file(u"page"_s)})
                  .exitCode,
              0);
    const QImage page(dir.file(u"page.png"_s));
    ASSERT_FALSE(page.isNull());
    const double top = 10 * kPixelsPerMm + 30, x = 10 * kPixelsPerMm + 540;
    const QColor row3 = page.pixelColor(int(x), int(top + 2 * 24 + 10));
    const QColor row4 = page.pixelColor(int(x), int(top + 3 * 24 + 10));
    EXPECT_TRUE(row3.red() > 200 && row3.green() < 60 && row3.blue() < 60) << row3.name().toStdString();
    EXPECT_EQ(row4, QColor(Qt::white));
}

TEST_F(ScriptEngineTest, ScriptErrorsGoToTheErrorListAndTheReportStillPrints) {
    {
        auto [run, pdf] =
            render(QString(kScript).replace(u"Inc(Count);"_s, u"Inc(Count); Count := Count div 0;"_s));
        ASSERT_FALSE(run.errors.isEmpty());
        EXPECT_TRUE(run.errors.first().startsWith(u"Betik satır 13: "_s)) << run.errors.first().toStdString();
        EXPECT_TRUE(test::pdfPages(pdf).join(u'\n').contains(u"Hello second"_s));
    }
    {
        auto [run, pdf] = render(u"begin\n  Report.Variables['Greeting'] := ;\nend."_s);
        ASSERT_FALSE(run.errors.isEmpty());
        EXPECT_TRUE(run.errors.first().startsWith(u"Betik sözdizimi hatası, satır 2, sütun 35"_s))
            << run.errors.first().toStdString();
        EXPECT_FALSE(pdf.isEmpty());
    }
}

} // namespace
