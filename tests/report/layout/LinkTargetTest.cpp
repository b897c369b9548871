// What a memo's URL may link to: web pages, mail addresses and anchors of the report; schemes that
// run or open something on the reader's machine are left out, the text still prints.
#include "report/ExportTestUtil.h"

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

class LinkTargetTest : public test::ExportTest {};

} // namespace

TEST_F(LinkTargetTest, OnlyWebMailAndAnchorLinksAreKept) {
    // The first string goes into the XML as it stands, so quotes and control characters are
    // written as entities: &#9; reaches the report as a tab before the colon, &#10; as a line
    // break inside the scheme name. The second is the url expected on the printed item; an empty
    // QString means the link was dropped.
    const std::pair<QString, QString> cases[] = {
        {u"https://example.com/a?b=c"_s, u"https://example.com/a?b=c"_s},
        {u"  HTTP://Example.com/x y"_s, u"http://example.com/x%20y"_s},
        {u"www.example.com"_s, u"http://www.example.com"_s},
        {u"mailto:a@example.com"_s, u"mailto:a@example.com"_s},
        {u"#Totals"_s, u"#Totals"_s},
        {u"http://[::1]/status"_s, u"http://[::1]/status"_s},
        {u"#[Sales.&#34;region&#34;]"_s, u"#Region 1"_s},
        {u"javascript:alert(1)"_s, QString()},
        {u"JavaScript&#9;:alert(1)"_s, QString()},
        {u"java&#10;script:alert(1)"_s, QString()},
        {u"file:///etc/passwd"_s, QString()},
        {u"data:text/html,&#60;b&#62;"_s, QString()},
        {u"http:no-host"_s, QString()},
        {u"#"_s, QString()},
    };
    // Case i becomes memo Li with its Top at i * 20, so the 14 memos end at 278 and fit the band's
    // height of 300.
    QString memos;
    for (size_t i = 0; i < std::size(cases); ++i)
        memos +=
            uR"(<TfrxMemoView Name="L%1" Left="0" Top="%2" Width="300" Height="18" URL="%3" Text="link %1"/>)"_s
                .arg(i)
                .arg(i * 20)
                .arg(cases[i].first);
    // LIMIT 1 lets the master band print once, which gives one item per case.
    const QString xml = uR"XML(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT region FROM sales ORDER BY id LIMIT 1"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="MD" Top="0" Height="300" Width="718" DataSet="Q" DataSetName="Sales">%1</TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)XML"_s.arg(memos);
    ReportRun r = run(xml);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    ASSERT_EQ(r.prepared.pages.size(), 1u);
    const auto& items = r.prepared.pages.front().items;
    // A dropped link must still leave its item, and the loop below indexes by case, so a missing
    // item has to end the test here.
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(items[i].url, cases[i].second) << cases[i].first.toStdString();
        EXPECT_EQ(items[i].text, u"link %1"_s.arg(i));
    }
}
