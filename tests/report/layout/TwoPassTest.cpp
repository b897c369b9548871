// Double-pass templates: a script that counts while Engine.FinalPass is false shows the count in
// the final pass, before the rows it counted; a template without a first pass is in its final one.
#include "report/ExportTestUtil.h"

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

const QString kCountTemplate = uR"XML(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="Count" EngineOptions.DoublePass="%DOUBLE%" ScriptText.Text="var Rows: Integer;&#13;&#10;&#13;&#10;procedure MDOnAfterPrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  if not Engine.FinalPass then Rows := Rows + 1;&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;  Rows := 0;&#13;&#10;end.">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="400" Height="24" Text="[Rows] rows"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="100" Height="20" Width="718" DataSet="Q" DataSetName="Sales" OnAfterPrint="MDOnAfterPrint">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="100" Height="20" Text="[Sales.&#34;id&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)XML"_s;

class TwoPassTest : public test::ExportTest {};

} // namespace

TEST_F(TwoPassTest, FinalPassSeesWhatTheFirstCounted) {
    for (const auto& [doublePass, expected] : {std::pair{"True", "60 rows"}, std::pair{"False", "0 rows"}}) {
        SCOPED_TRACE(doublePass);
        ReportRun r = run(QString(kCountTemplate).replace(u"%DOUBLE%"_s, QLatin1StringView(doublePass)));
        ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        ASSERT_FALSE(r.prepared.pages.empty());
        const auto& items = r.prepared.pages.front().items;
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.front().text, QLatin1StringView(expected));
        // Rows printed once, in the final pass only.
        size_t printed = 0;
        for (const PreparedPage& p : r.prepared.pages)
            printed += p.items.size();
        EXPECT_EQ(printed, 61u);
    }
}
