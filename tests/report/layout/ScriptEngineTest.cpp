// Template scripts in a report run: handlers that set text, colour and visibility per row, the main
// block's report variables and globals read by memo expressions. The PDF is read back with
// poppler's pdftotext and pdftoppm.
#include "report/export/ReportRun.h"
#include "report/expressions/Script.h"
#include "report/ReportTestUtil.h"
#include "report/template/Chart.h"
#include "report/template/TemplateCheck.h"
#include "reportdb/ReportDatabase.h"

#include <QImage>
#include <QRegularExpression>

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
  Set('Mode', '''started''');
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
  Report.Variables['Greeting'] := '''Hello''';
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

// The rest of what templates' scripts do, in one report over 60 sales in three regions: a dialog
// run unattended, a picture, a chart and a cross-tab filled by handlers, a string list, group
// totals written in code, and variables set as expressions and as plain values.
const QString kFullTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ScriptText.Text="%SCRIPT%">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxDialogPage Name="Form1" OnActivate="FormActivate">
    <TfrxCheckBoxControl Name="CB" Checked="False" OnClick="CBClick"/>
    <TfrxComboBoxControl Name="Combo" ItemIndex="-1"/>
    <TfrxButtonControl Name="Cancel" ModalResult="2" OnClick="CancelClick"/>
    <TfrxButtonControl Name="Ok" ModalResult="1" OnClick="OkClick"/>
  </TfrxDialogPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxCrossView Name="X1" Left="480" Top="0" Width="200" Height="50" RowLevels="1" ColumnLevels="1" OnBeforePrint="CrossBefore"/>
    <TfrxReportTitle Name="Title" Top="0" Height="260" Width="718" OnBeforePrint="TitleBefore">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="450" Height="20" Text="[X] [G] [Days[2]] [CB.Checked] [Combo.Text] [Clicks]"/>
      <TfrxPictureView Name="Pic" Left="0" Top="40" Width="60" Height="60" OnBeforePrint="PicBefore"/>
      <TfrxChartView Name="Chart1" Left="100" Top="40" Width="340" Height="200" OnBeforePrint="ChartBefore"/>
    </TfrxReportTitle>
    <TfrxGroupHeader Name="GH" Top="300" Height="20" Width="718" Condition="Sales.&#34;region&#34;">
      <TfrxMemoView Name="H1" Left="0" Top="0" Width="300" Height="20" Text="[Sales.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="330" Height="18" Width="718" DataSet="Q" DataSetName="Sales" OnBeforePrint="RowBefore">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="300" Height="18" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="360" Height="20" Width="718" OnBeforePrint="FootBefore">
      <TfrxMemoView Name="F1" Left="0" Top="0" Width="600" Height="20" Text=""/>
    </TfrxGroupFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;

const QString kFullScript = uR"(var
  Days: array[1..7] of string;
  Clicks: Integer;
  Regions: TStringList;

procedure FormActivate(Sender: TfrxComponent);
begin
  Combo.Items.Add('north');
  Combo.Items.Add('south');
  Combo.ItemIndex := 1;
  CB.Checked := True;
end;

procedure CBClick(Sender: TfrxComponent);
begin
  Inc(Clicks);
end;

procedure CancelClick(Sender: TfrxComponent);
begin
  Clicks := 100;
end;

procedure OkClick(Sender: TfrxComponent);
begin
  Report.Variables['X'] := '''Text''';
end;

procedure TitleBefore(Sender: TfrxComponent);
begin
  frxGlobalVariables['G'] := 'glob';
end;

procedure PicBefore(Sender: TfrxComponent);
begin
  TfrxPictureView(Sender).FileLink := '%PNG%';
end;

procedure ChartBefore(Sender: TfrxComponent);
var
  I: Integer;
begin
  with Chart1 do
  begin
    AddSeries(csHorizBar);
    for I := 1 to 3 do
      Series[0].AddXY(I, I * 10, 'Bar' + IntToStr(I));
  end;
end;

procedure CrossBefore(Sender: TfrxComponent);
begin
  with X1 do
  begin
    AddValue(['North'], ['Q1'], [5]);
    AddValue(['North'], ['Q2'], [7]);
  end;
end;

procedure RowBefore(Sender: TfrxComponent);
begin
  case <Sales."id"> of
    1..3, 60: M1.Font.Style := fsBold;
  else
    M1.Font.Style := 0;
  end;
  if Regions.IndexOf(<Sales."region">) < 0 then
    Regions.Add(<Sales."region">);
end;

procedure FootBefore(Sender: TfrxComponent);
begin
  F1.Text := 'Sum ' + FloatToStr(<SUM(<Sales."amount">, MD)>) + ' of ' + IntToStr(Regions.Count) +
    ' line ' + IntToStr(Engine.CurLine) + ' room ' + IntToStr(Round(Engine.FreeSpace));
end;

begin
  Days[2] := 'Tuesday';
  Regions := TStringList.Create;
end.
)"_s;

TEST_F(ScriptEngineTest, DialogsPicturesChartsCrossTabsListsAndTotalsInCode) {
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file(u"red.png"_s)));
    const QString script = QString(kFullScript).replace(u"%PNG%"_s, dir.file(u"red.png"_s));
    dir.write(u"F.fr3"_s, QString(kFullTemplate).replace(u"%SCRIPT%"_s, escaped(script)).toUtf8());
    EngineSettings settings;
    settings.format = FormatSettings{};
    ReportRun run = runReport(dir.file(u"F.fr3"_s), database, settings);
    const auto file = exportRunPdf(run, dir.path());
    ASSERT_TRUE(file);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const QString text = test::pdfPages(file->path).join(u'\n');
    for (const QString& e :
         {u"Text glob Tuesday True south 1"_s, u"Sum 2152.5 of 1 line 20"_s, u"Sum 6252.5 of 2 line 40"_s,
          u"Sum 10352.5 of 3 line 60"_s, u"North"_s, u"Q2"_s})
        EXPECT_TRUE(text.contains(e)) << e.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(u"line 20 room [1-9]\\d+"_s))) << text.toStdString();

    // The check has nothing to say about the script; the Cancel button nobody presses and the chart
    // without stored data are what it lists.
    EXPECT_EQ(unsupportedScriptFeatures(run.report), QStringList());
    EXPECT_EQ(
        unsupportedFeatures(run.report),
        (QStringList{u"Dialog control \"Cancel\" (TfrxButtonControl) on dialog page \"Form1\": OnClick is "
                     u"not run"_s,
                     u"Chart \"Chart1\" (TfrxChartView) on band \"Title\": its stored chart cannot be read, "
                     u"drawn as an empty frame"_s}));

    const PreparedItem* chart = nullptr;
    int bold = 0;
    for (const PreparedPage& p : run.prepared.pages)
        for (const PreparedItem& item : p.items) {
            if (item.name == u"Chart1") chart = &item;
            if (item.name == u"M1" && item.font.style == Font::Bold) ++bold;
        }
    EXPECT_EQ(bold, 4);
    ASSERT_TRUE(chart && chart->chart);
    ASSERT_EQ(chart->chart->model->series.size(), 1u);
    EXPECT_EQ(chart->chart->model->series[0].kind, ChartSeries::Kind::HorizBar);
    ASSERT_EQ(chart->chart->points.size(), 1u);
    ASSERT_EQ(chart->chart->points[0].size(), 3u);
    EXPECT_EQ(chart->chart->points[0][2].label, u"Bar3"_s);
    EXPECT_EQ(chart->chart->points[0][2].value, 30.0);

    // The picture the handler linked is on the page: red in the middle of its frame at 96 dpi.
    ASSERT_EQ(test::runTool(u"pdftoppm"_s, {u"-png"_s, u"-r"_s, u"96"_s, u"-f"_s, u"1"_s, u"-singlefile"_s,
                                            file->path, dir.file(u"page"_s)})
                  .exitCode,
              0);
    const QImage page(dir.file(u"page.png"_s));
    const QColor c = page.pixelColor(int(10 * kPixelsPerMm + 30), int(10 * kPixelsPerMm + 70));
    EXPECT_TRUE(c.red() > 200 && c.green() < 60 && c.blue() < 60) << c.name().toStdString();
}

TEST_F(ScriptEngineTest, WhatTheScriptCannotDoIsAnErrorNamingTheLine) {
    const std::pair<QString, QString> cases[] = {
        {u"begin\n  Report.Variables['Greeting'] := 'two words';\nend."_s,
         u"Betik satır 3: Report.Variables"_s},
        {u"procedure RowBefore(Sender: TfrxComponent);\nbegin\n  M1.Nope := 1;\nend;\nbegin\nend."_s,
         u"Betik satır 4: Bilinmeyen üye: Nope"_s},
        {u"procedure RowBefore(Sender: TfrxComponent);\nbegin\n  Engine.Fly;\nend;\nbegin\nend."_s,
         u"Betik satır 4: Bilinmeyen üye: fly"_s},
        {u"procedure AmountBefore(Sender: TfrxComponent);\nbegin\n  Count := SUM(<Sales.\"amount\">, "
         u"Nowhere);\n"
         "end;\nbegin\nend."_s,
         u"Toplam işlevinin bandı bulunamadı: Nowhere"_s},
    };
    for (const auto& [script, expected] : cases) {
        auto [run, pdf] = render(u"var Count: Integer;\n"_s + script);
        ASSERT_FALSE(run.errors.isEmpty()) << script.toStdString();
        EXPECT_TRUE(run.errors.join(u'\n').contains(expected)) << script.toStdString() << "\n"
                                                               << run.errors.join(u'\n').toStdString();
        EXPECT_FALSE(pdf.isEmpty());
    }
}

} // namespace
