#include "report/template/TemplateCheck.h"

#include "report/template/TemplateReader.h"
#include "report/TemplateTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

TEST(TemplateCheck, ListsWhatIsNotSupported) {
    const Template t = parseTemplate(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="begin&#13;&#10;  ShowMessage('x');&#13;&#10;end.">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q1" SQL.Text="SELECT 1"/>
    <TfrxFDDatabase Name="FDDb" DriverName="PG" Params.Text="Database=sales"/>
    <TfrxFDQuery Name="FD1" SQL.Text="SELECT 2" Database="FDDb"/>
    <TfrxFDTable Name="FDT" TableName="items" Master="Nowhere" MasterFields="a=b"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxChartView Name="Chart1"/>
    <TfrxMasterData Name="MD">
      <TfrxMemoView Name="Memo1"/>
      <TfrxDBCrossView Name="Cross1"/>
      <TfrxCrossView Name="Cross2"/>
      <TfrxRichView Name="Rich1"/>
      <TfrxTableObject Name="Table1"><TfrxTableColumn Name="Col1"/></TfrxTableObject>
      <TfrxTableObject Name="Table2"><TfrxTableColumn Width="50"/>
        <TfrxTableRow Height="20"><TfrxTableCell Name="Grows" StretchMode="smActualHeight"/></TfrxTableRow>
      </TfrxTableObject>
      <TfrxOleView Name="Ole1"/>
      <TfrxMapView Name="Map1"/>
    </TfrxMasterData>
    <TfrxFancyBand Name="Fancy1"/>
  </TfrxReportPage>
  <TfrxDialogPage Name="DialogPage1"><TfrxButtonControl Name="B" OnClick="BClick" ModalResult="2"/>
    <TfrxEditControl Name="E" Text="x"/></TfrxDialogPage>
</TfrxReport>)");
    const QStringList lines = unsupportedFeatures(t);
    const QStringList expected{
        u"Dialog control \"B\" (TfrxButtonControl) on dialog page \"DialogPage1\": OnClick is not run"_s,
        u"Database \"FDDb\" (TfrxFDDatabase, driver \"PG\"): its driver is not available; its queries run "
        u"on the default connection"_s,
        u"Query \"FD1\" (TfrxFDQuery): its driver is not available; it runs on the default connection"_s,
        u"Table \"FDT\" (TfrxFDTable): its driver is not available; it is read from the default connection"_s,
        u"Table \"FDT\" (TfrxFDTable): its master \"Nowhere\" is not found; all its rows are read"_s,
        u"Chart \"Chart1\" (TfrxChartView) on page \"Page1\": its stored chart cannot be read, drawn as an empty frame"_s,
        u"Rich text \"Rich1\" (TfrxRichView) on band \"MD\": it stores no RTF that can be read, drawn as an "
        u"empty frame"_s,
        u"Table \"Table1\" (TfrxTableObject) on band \"MD\": it has no columns or rows, drawn as an empty frame"_s,
        u"OLE object \"Ole1\" (TfrxOleView) on band \"MD\": it stores no preview picture that can be read, "
        u"drawn as an empty frame"_s,
        u"Object \"Map1\" (TfrxMapView) on band \"MD\": unknown kind, drawn as an empty frame"_s,
        u"Band \"Fancy1\" (TfrxFancyBand) on page \"Page1\": unknown band kind, not printed"_s,
    };
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();
}

// A stored picture that cannot be decoded is named, with the form it was stored in; readable ones
// and pictures without stored data are not.
TEST(TemplateCheck, ListsPicturesThatCannotBeDecoded) {
    using varnelo::test::PropBuilder;
    const auto data = [](const QByteArray& className, const QByteArray& payload) {
        return PropBuilder().name("Data").binary(char(className.size()) + className + payload).byte(0).hex();
    };
    QByteArray emf(44, '\0');
    emf[0] = 1;
    emf.replace(40, 4, " EMF");
    const QByteArray sized = PropBuilder().le<quint32>(quint32(emf.size())).bytes() + emf;
    const QByteArray pngStart = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");
    const std::pair<const char*, QString> pictures[] = {
        {"Meta", data("TMetafile", sized)},
        {"CutPng", PropBuilder().name("PNG").binary(pngStart).byte(0).hex()},
        {"Odd", data("TOddGraphic", "not an image")},
        {"Damaged", u"0A0B0C"_s},
        {"None", QString()},
    };
    QString objects;
    for (const auto& [name, propData] : pictures)
        objects += uR"(<TfrxPictureView Name="%1" Width="10" Height="10" Picture.PropData="%2"/>)"_s.arg(
            QLatin1StringView(name), propData);
    const Template t = parseTemplate(
        uR"(<TfrxReport><TfrxReportPage Name="Page1"><TfrxMasterData Name="MD">%1</TfrxMasterData></TfrxReportPage></TfrxReport>)"_s
            .arg(objects)
            .toUtf8());
    const QStringList lines = unsupportedFeatures(t);
    const QString tail =
        u" (TfrxPictureView) on band \"MD\": its stored image (%1) cannot be read, not drawn"_s;
    const QStringList expected{
        u"Picture \"Meta\""_s + tail.arg(u"TMetafile, emf"_s),
        u"Picture \"CutPng\""_s + tail.arg(u"PNG, png"_s),
        u"Picture \"Odd\""_s + tail.arg(u"TOddGraphic"_s),
        u"Picture \"Damaged\""_s + tail.arg(u"unknown form"_s),
    };
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();
}

TEST(TemplateCheck, DefaultScriptIsNoFeature) {
    for (const QString& script : {QString(), u"begin\n\nend."_s, u"  BEGIN END.  "_s, u"begin end."_s})
        EXPECT_TRUE(isDefaultScript(script)) << script.toStdString();
    for (const QString& script :
         {u"begin x := 1; end."_s, u"procedure P; begin end; begin end."_s, u"end."_s})
        EXPECT_FALSE(isDefaultScript(script)) << script.toStdString();
    const Template t = parseTemplate(
        R"(<TfrxReport ScriptText.Text="begin&#13;&#10;&#13;&#10;end."><TfrxReportPage Name="P"/></TfrxReport>)");
    EXPECT_TRUE(unsupportedFeatures(t).isEmpty());
}

// Properties the engine reads past are each named with what happens instead; those it honours
// (StartNewPage, a stretched band whose grown memo has nothing under it, ShiftMode smDontShift)
// and default values are not.
TEST(TemplateCheck, ListsPropertiesThatAreNotHonoured) {
    const QString crossMemos =
        varnelo::test::PropBuilder()
            .name("Memos")
            .binary(
                R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>)"
                R"(<TfrxMemoView Name="Cell1" Highlight.Condition="Value &gt; 0" Text="0"/></cellmemos></cross>)")
            .byte(0)
            .hex();
    const Template t = parseTemplate(uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport EngineOptions.PrintIfEmpty="False">
  <Datasets><item DataSet="Form1.Q" DataSetName="Q"/><item DataSet="Form1.frxDBDataset1" DataSetName="Host"/></Datasets>
  <TfrxDataPage Name="Data"><TfrxADOQuery Name="Q" SQL.Text="SELECT 1"/>
    <TfrxADOQuery Name="L" Master="Q" SQL.Text="SELECT 2"/><TfrxADOQuery Name="N" Master="Nowhere" SQL.Text="SELECT 3"/></TfrxDataPage>
  <TfrxReportPage Name="Page1" TitleBeforeHeader="False" MirrorMargins="False" PrintIfEmpty="True">
    <TfrxMasterData Name="MD" Top="100" Height="20" DataSet="Q" DataSetName="Q" KeepHeader="True" KeepFooter="True"
        KeepChild="True" StartNewPage="True" Stretched="True">
      <TfrxMemoView Name="Grows" Left="0" Top="0" Width="100" Height="20" StretchMode="smMaxHeight" Duplicates="dmHide"/>
      <TfrxMemoView Name="Stays" Left="0" Top="20" Width="100" Height="20" ShiftMode="smDontShift" Duplicates="dmShow"/>
      <TfrxMemoView Name="Moves" Left="200" Top="25" Width="100" Height="20" ExpressionDelimiters="&lt;%,%&gt;"/>
      <TfrxDBCrossView Name="Cross" DataSet="Q" DataSetName="Q" RowFields.Text="a" ColumnFields.Text="b"
        CellFields.Text="c" PropData="%1"/>
    </TfrxMasterData>
    <TfrxHeader Name="H" Top="60" Height="20" Stretched="True">
      <TfrxMemoView Name="Alone" Left="0" Top="0" Width="100" Height="20" StretchMode="smActualHeight"/>
      <TfrxSubreport Name="Sub" Left="200" Top="0" Width="100" Height="20" Page="Page2" PrintOnParent="True"/>
    </TfrxHeader>
  </TfrxReportPage>
  <TfrxReportPage Name="Page2"/>
</TfrxReport>)"_s.arg(crossMemos)
                                         .toUtf8());
    const QStringList lines = unsupportedFeatures(t);
    const QStringList expected{
        u"Data set \"Host\": listed by the template, defined by none of its queries or tables; the report "
        u"stops with an error where it is used"_s,
        u"Query \"N\" (TfrxADOQuery): its master \"Nowhere\" is not found; its parameters keep their own values"_s,
        u"Report: EngineOptions.PrintIfEmpty is not honoured; a report without data is made all the same"_s,
        u"Page \"Page1\": TitleBeforeHeader is not honoured; the report title still prints above the page header"_s,
        u"Band \"MD\" (TfrxMasterData) on page \"Page1\": KeepChild is not honoured; its child band may "
        u"print on "
        u"the next page, apart from it"_s,
        u"Band \"MD\" (TfrxMasterData) on page \"Page1\": KeepHeader is not honoured; its header may stay at "
        u"the "
        u"bottom of a page, without rows"_s,
        u"Band \"MD\" (TfrxMasterData) on page \"Page1\": KeepFooter is not honoured; its footer may print "
        u"alone "
        u"at the top of the next page"_s,
        u"Band \"MD\" (TfrxMasterData) on page \"Page1\": ShiftMode of \"Moves\" is not honoured; it keeps "
        u"its "
        u"place when \"Grows\" above it grows"_s,
        u"Object \"Grows\" (TfrxMemoView) on band \"MD\": Duplicates is not honoured; a value repeated on "
        u"the "
        u"next rows prints on each of them"_s,
        u"Object \"Moves\" (TfrxMemoView) on band \"MD\": ExpressionDelimiters is not honoured; only [ ] "
        u"mark "
        u"expressions; text between its own delimiters prints as written"_s,
        u"Object \"Sub\" (TfrxSubreport) on band \"H\": PrintOnParent is not honoured; its bands print from "
        u"its "
        u"place down the page; the parent band does not grow around them"_s,
    };
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();
}
