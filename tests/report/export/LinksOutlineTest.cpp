// Links, anchors and the outline end to end: templates on the sales table, the PDFs read back by
// qpdf (annotations, outline, destinations) and pdftotext, the HTML by python3's html.parser.
#include "report/export/HtmlExport.h"
#include "report/export/PdfExport.h"
#include "report/ExportTestUtil.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

// Each page's link annotations (rect, uri or target page and top) and the outline's tree, from
// qpdf's JSON; "check" holds qpdf --check's exit code.
QJsonObject readLinks(const QString& pdf) {
    // The script turns qpdf's version 2 JSON into something short. It keys the objects by "N G R"
    // (the "obj:" prefix cut off), so deref can follow a reference, and cuts the "u:" that marks
    // text strings. Element 3 of a destination is read as its top, which holds for the /XYZ form
    // [page /XYZ left top zoom]. The --check exit code is only recorded, while a failing JSON run
    // raises and ends the script with an error.
    const test::ToolResult r = test::runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import json, subprocess, sys
check = subprocess.run(['qpdf', '--check', sys.argv[1]], capture_output=True).returncode
j = json.loads(subprocess.run(['qpdf', '--json=2', sys.argv[1]], capture_output=True, check=True).stdout)
objs = {k[4:]: (v.get('value') if 'value' in v else v['stream']['dict'])
        for k, v in j['qpdf'][1].items() if k.startswith('obj:')}
pages = [p['object'] for p in j['pages']]
deref = lambda x: objs[x] if isinstance(x, str) and x.endswith(' R') else x
text = lambda x: x[2:] if isinstance(x, str) and x[:2] == 'u:' else x
annots = []
for p in pages:
    out = []
    for a in deref(objs[p].get('/Annots', [])):
        a = deref(a)
        e = dict(subtype=a['/Subtype'], rect=a['/Rect'])
        if '/A' in a:
            act = deref(a['/A'])
            e.update(action=act['/S'], uri=text(act['/URI']))
        if '/Dest' in a:
            d = deref(a['/Dest'])
            e.update(page=pages.index(d[0]) + 1, top=d[3])
        out.append(e)
    annots.append(out)
tree = lambda items: [dict(title=i['title'], page=i['destpageposfrom1'], top=i['dest'][3],
                           kids=tree(i['kids'])) for i in items]
json.dump(dict(check=check, annots=annots, outline=tree(j['outlines'])), sys.stdout)
)PY"_s,
                                                                     pdf});
    // An ASSERT can't stand in a function that returns a value, so the test goes on after a
    // failure here. This line must report it: from an empty object a missing "check" reads as 0,
    // the same as success.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// The first page (from 1) whose text matches; 0 for none.
int pageWith(const QStringList& pages, const QString& pattern) {
    // The pattern matches anywhere on a page, so callers must make it specific enough not to hit
    // an earlier page.
    const QRegularExpression re(pattern);
    for (qsizetype i = 0; i < pages.size(); ++i)
        if (re.match(pages[i]).hasMatch()) return int(i + 1);
    // Pages count from 1, so 0 can't equal the page of a real entry and a text not found fails the
    // comparison.
    return 0;
}

// 60 sales in 40 groups of one or two; each group header and each row has an outline entry, the
// group's in Turkish letters.
const QString kOutlineTemplate = uR"XML(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="Outline">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, customer, (id - 1) * 40 / 60 + 1 AS grp FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="30" Width="718" OutlineText="'Contents'">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="400" Height="24" Text="Sales by group"/>
    </TfrxReportTitle>
    <TfrxGroupHeader Name="GH" Top="80" Height="30" Width="718" Condition="Sales.&#34;grp&#34;" OutlineText="'Şube ' + IntToStr(&#60;Sales.&#34;grp&#34;&#62;)">
      <TfrxMemoView Name="G1" Left="0" Top="0" Width="400" Height="24" Text="Şube [Sales.&#34;grp&#34;]:"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="120" Height="40" Width="718" DataSet="Q" DataSetName="Sales" OutlineText="Sales.&#34;customer&#34;">
      <TfrxMemoView Name="M1" Left="20" Top="0" Width="300" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)XML"_s;

// Three sales, each with its items as details; both bands have outline entries.
const QString kDetailTemplate = uR"XML(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="Details">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, customer FROM sales WHERE id &#60;= 3 ORDER BY id"/>
    <TfrxADOQuery Name="I" UserName="Items" SQL.Text="SELECT sale_id, item, qty FROM items ORDER BY item"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="100" Height="30" Width="718" DataSet="Q" DataSetName="Sales" OutlineText="Sales.&#34;customer&#34;">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="300" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxDetailData Name="DD" Top="150" Height="20" Width="718" DataSet="I" DataSetName="Items" Filter="&#60;Items.&#34;sale_id&#34;&#62; = &#60;Sales.&#34;id&#34;&#62;" OutlineText="&#60;Items.&#34;item&#34;&#62; + ' (' + IntToStr(&#60;Items.&#34;qty&#34;&#62;) + ')'">
      <TfrxMemoView Name="D1" Left="20" Top="0" Width="300" Height="20" Text="[Items.&#34;item&#34;]"/>
    </TfrxDetailData>
  </TfrxReportPage>
</TfrxReport>
)XML"_s;

// A contents page before the sections it lists, with a mail, a web and a refused link in its
// title; each region's section starts a page and sets its anchor from the script (%SCRIPT%) or
// from a memo (%MEMOANCHOR%); each row links to its sale.
const QString kContentsTemplate = uR"XML(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="Contents" ScriptText.Text="%SCRIPT%">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="R" UserName="Regions" SQL.Text="SELECT DISTINCT region FROM sales ORDER BY region"/>
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Toc" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="60" Width="718">
      <TfrxMemoView Name="Mail" Left="0" Top="0" Width="200" Height="20" URL="mailto:ops@example.com?subject=Sales report" Text="Write to us"/>
      <TfrxMemoView Name="Web" Left="200" Top="0" Width="200" Height="20" URL="https://example.com/reports?day=[FormatDateTime('yyyy-mm-dd', Date)]" Text="On the web"/>
      <TfrxMemoView Name="Bad" Left="400" Top="0" Width="200" Height="20" URL="javascript:alert(1)" Text="Not a link"/>
      <TfrxMemoView Name="Pass" Left="0" Top="30" Width="300" Height="20" Text="[IIF(Engine.FinalPass, 'final pass', 'first pass')]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="TocRow" Top="100" Height="24" Width="718" DataSet="R" DataSetName="Regions">
      <TfrxMemoView Name="E" Left="0" Top="0" Width="500" Height="20" URL="#[Regions.&#34;region&#34;]" Text="[Regions.&#34;region&#34;] ..... page [Engine.GetAnchorPage(&#60;Regions.&#34;region&#34;&#62;)]"/>
    </TfrxMasterData>
  </TfrxReportPage>
  <TfrxReportPage Name="Body" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxGroupHeader Name="GH" Top="80" Height="30" Width="718" Condition="Sales.&#34;region&#34;" StartNewPage="True" OnBeforePrint="GHOnBeforePrint">
      <TfrxMemoView Name="G" Left="0" Top="0" Width="400" Height="24" Text="%MEMOANCHOR%Section [Sales.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="120" Height="60" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="C" Left="0" Top="0" Width="300" Height="20" URL="https://example.com/sale?id=[Sales.&#34;id&#34;]" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="PF" Top="300" Height="22" Width="718">
      <TfrxMemoView Name="P" Left="0" Top="0" Width="300" Height="20" Text="Page [Page#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)XML"_s;

// Spliced into the ScriptText.Text attribute, hence the character references: a raw < or quote
// would break the XML, and an XML parser turns a raw line break in an attribute into a space. The
// procedure's name must stay the one in the group header's OnBeforePrint.
const QString kAnchorScript =
    u"procedure GHOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
    "  Engine.AddAnchor(&#60;Sales.&#34;region&#34;&#62;);&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end."_s;
// The same call as an expression inside the header memo's text, escaped for the same reason. It
// stands before "Section", so that word and the region still follow each other on the page.
const QString kMemoAnchor = u"[Engine.AddAnchor(&#60;Sales.&#34;region&#34;&#62;)]"_s;

// Adds nothing to ExportTest; a type of its own gives these tests their own suite name, which
// TEST_F takes from the fixture.
class LinksOutlineTest : public test::ExportTest {};

} // namespace

// The outline nests as the bands do: 40 group entries at the top level after the title's, each
// holding its rows; every entry leads to the page and place its band printed at, also where groups
// kept together moved to the next page after their entries were made.
TEST_F(LinksOutlineTest, OutlineFollowsTheBands) {
    // Indexed by keep: [0] gets the 40 group pages of the split run, [1] those of the run kept
    // together.
    std::vector<int> groupPages[2];
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept together" : "split");
        QString report = kOutlineTemplate;
        // Only this attribute differs between the two runs, so a group that changes page does so
        // because of it. Should the template's header tag be reworded, nothing would be replaced,
        // both runs would be alike and the last expectation would fail.
        if (keep)
            report.replace(u"<TfrxGroupHeader Name=\"GH\""_s,
                           u"<TfrxGroupHeader Name=\"GH\" KeepTogether=\"True\""_s);
        ReportRun r = run(report);
        ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        const auto pdf = exportRunPdf(r, dir.path());
        ASSERT_TRUE(pdf);
        const QStringList pages = test::pdfPages(pdf->path);
        // Entries that cross pages are the point here. The bands add up to 30 + 40 * 30 + 60 * 40
        // = 3630 units, while a page 718 wide for 190 mm has about 1047 for its 277 mm.
        ASSERT_GE(pages.size(), 3);
        const QJsonObject links = readLinks(pdf->path);
        EXPECT_EQ(links.value(u"check"_s).toInt(), 0);

        const QJsonArray top = links.value(u"outline"_s).toArray();
        // The title's entry and 40 groups, side by side: the groups aren't children of "Contents".
        // Fatal, as the loop reads up to top[40].
        ASSERT_EQ(top.size(), 41);
        EXPECT_EQ(top[0].toObject().value(u"title"_s).toString(), u"Contents"_s);
        int rows = 0;
        // Start values the first group passes whatever its place: its page is above 0, so its top
        // isn't compared.
        double lastTop = 1e9;
        int lastPage = 0;
        for (int g = 1; g <= 40; ++g) {
            const QJsonObject entry = top[g].toObject();
            SCOPED_TRACE(g);
            EXPECT_EQ(entry.value(u"title"_s).toString(), u"Şube %1"_s.arg(g));
            const int page = entry.value(u"page"_s).toInt();
            groupPages[keep].push_back(page);
            // The colon ends the number: without it "Şube 1" would also match "Şube 10". The memo
            // prints it, the outline title has none.
            EXPECT_EQ(page, pageWith(pages, u"Şube %1:"_s.arg(g)));
            // Down the page, then on the next.
            const double at = entry.value(u"top"_s).toDouble();
            // PDF coordinates grow upwards, so a lower place on the page has a smaller top: 700
            // and then 640 on one page is in order, 640 and then 700 is not.
            EXPECT_TRUE(page > lastPage || (page == lastPage && at < lastTop));
            lastPage = page;
            lastTop = at;
            for (const QJsonValue& kid : entry.value(u"kids"_s).toArray()) {
                const QJsonObject row = kid.toObject();
                ++rows;
                const int id = row.value(u"title"_s).toString().mid(9).toInt(); // "Customer 007"
                // The query's own expression, truncating in the same way: row 2 gives 40 / 60 + 1
                // = 1, row 3 gives 80 / 60 + 1 = 2, rows 4 and 5 both give 3. A row hung under a
                // neighbouring group fails here.
                EXPECT_EQ((id - 1) * 40 / 60 + 1, g) << row.value(u"title"_s).toString().toStdString();
                EXPECT_EQ(row.value(u"page"_s).toInt(), pageWith(pages, row.value(u"title"_s).toString()));
                // Rows are leaves: one row's entry must not become the parent of the next.
                EXPECT_TRUE(row.value(u"kids"_s).toArray().isEmpty());
            }
        }
        // Needed because a group without children would skip the inner loop and check nothing.
        EXPECT_EQ(rows, 60);
    }
    // If both runs put each group on the same page, no group was moved after its entry was made,
    // and the checks above said nothing about that case.
    EXPECT_NE(groupPages[0], groupPages[1]) << "no group was kept together on the next page";
}

// A detail's entries sit under its master row's.
TEST_F(LinksOutlineTest, DetailEntriesUnderTheirMasterRow) {
    // The Items query isn't limited to the three sales; the detail band's Filter alone picks the
    // items of the current master row.
    ReportRun r = run(kDetailTemplate);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    const QJsonObject links = readLinks(pdf->path);
    EXPECT_EQ(links.value(u"check"_s).toInt(), 0);
    // Flattened to one "master: kid, kid" string per master, so that a single comparison covers
    // titles, nesting, order and count.
    QStringList tree;
    for (const QJsonValue& master : links.value(u"outline"_s).toArray()) {
        QStringList kids;
        for (const QJsonValue& kid : master.toObject().value(u"kids"_s).toArray())
            kids << kid.toObject().value(u"title"_s).toString();
        tree << master.toObject().value(u"title"_s).toString() + u": "_s + kids.join(u", "_s);
    }
    EXPECT_EQ(tree,
              (QStringList{u"Customer 001: Item 1.1 (2)"_s, u"Customer 002: Item 2.1 (2), Item 2.2 (4)"_s,
                           u"Customer 003: Item 3.1 (2), Item 3.2 (4), Item 3.3 (6)"_s}));
}

// The contents page, printed before its sections, shows the pages their anchors were set on and
// links to them, from the script and from a memo alike; the mail and web links go out as URIs,
// the javascript: one is left out.
TEST_F(LinksOutlineTest, ContentsPageLinksToAnchorsSetLater) {
    // Each run fills one placeholder and blanks the other, so the anchors come from one source at
    // a time and neither can hide a failure of the other.
    for (const auto& [script, memo] :
         {std::pair{kAnchorScript, QString()}, std::pair{QString(), kMemoAnchor}}) {
        SCOPED_TRACE(script.isEmpty() ? "anchors from a memo" : "anchors from the script");
        // replace() edits in place, so it works on a copy of the const template. Both placeholders
        // must go, even for nothing, or their names would stay in the report.
        ReportRun r =
            run(QString(kContentsTemplate).replace(u"%SCRIPT%"_s, script).replace(u"%MEMOANCHOR%"_s, memo));
        // In the memo run the header still names GHOnBeforePrint although there is no script; that
        // must not count as an error.
        ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        const auto pdf = exportRunPdf(r, dir.path());
        ASSERT_TRUE(pdf);
        const QStringList pages = test::pdfPages(pdf->path);
        ASSERT_GE(pages.size(), 7); // contents, then two pages a region
        // The contents rows print before any anchor is set, so their page numbers can be right
        // only in a later pass. This memo shows that the exported page comes from the final one.
        EXPECT_TRUE(pages[0].contains(u"final pass"_s));

        const QJsonObject links = readLinks(pdf->path);
        EXPECT_EQ(links.value(u"check"_s).toInt(), 0);
        const QJsonArray annots = links.value(u"annots"_s).toArray();
        QStringList uris;
        QList<int> targets;
        // The contents page's links fall into two kinds: readLinks gives "uri" for those with an
        // action and "page" for those with a destination.
        for (const QJsonValue& v : annots[0].toArray()) {
            const QJsonObject a = v.toObject();
            EXPECT_EQ(a.value(u"subtype"_s).toString(), u"/Link"_s);
            if (a.contains(u"uri"_s))
                uris << a.value(u"uri"_s).toString();
            else
                targets << a.value(u"page"_s).toInt();
        }
        // The space in the address goes out as %20, and the bracketed expression is evaluated
        // within the address. The list is exact, so the refused link would show up as a third
        // entry.
        EXPECT_EQ(uris, (QStringList{u"mailto:ops@example.com?subject=Sales%20report"_s,
                                     u"https://example.com/reports?day=2026-12-13"_s}));
        ASSERT_EQ(targets.size(), 3);
        for (int region = 1; region <= 3; ++region) {
            // "Section" keeps the search off the contents page, which names the regions too. With
            // two pages a region the sections start on pages 2, 4 and 6, so a region's number
            // can't pass for its page.
            const int sectionPage = pageWith(pages, u"Section Region %1"_s.arg(region));
            // Rules out both 0, not found, and 1, the contents page itself.
            ASSERT_GT(sectionPage, 1);
            EXPECT_EQ(targets[region - 1], sectionPage);
            // The printed number must agree with the link's target. \b ends it, so an expected
            // "page 2" doesn't accept "page 21".
            EXPECT_TRUE(pages[0].contains(
                QRegularExpression(u"Region %1 \\.+ page %2\\b"_s.arg(region).arg(sectionPage))))
                << pages[0].toStdString();
        }
        // Each row links to its sale.
        QStringList sales;
        // Starts after the contents page. A link without a URI would add an empty string and upset
        // the count of 60.
        for (qsizetype p = 1; p < annots.size(); ++p)
            for (const QJsonValue& v : annots[p].toArray())
                sales << v.toObject().value(u"uri"_s).toString();
        ASSERT_EQ(sales.size(), 60);
        EXPECT_EQ(sales.front(), u"https://example.com/sale?id=1"_s);
        EXPECT_EQ(sales.back(), u"https://example.com/sale?id=60"_s);
    }
}

// The HTML has the same links: addresses as they are, anchors as places in the document.
TEST_F(LinksOutlineTest, HtmlLinksAndAnchors) {
    ReportRun r = run(QString(kContentsTemplate)
                          .replace(u"%SCRIPT%"_s, kAnchorScript)
                          .replace(u"%MEMOANCHOR%"_s, QString()));
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    const auto files = exportRunHtml(r, dir.path());
    ASSERT_TRUE(files);
    // The script keeps each link as a pair of address and text, adding up the text pieces until
    // the closing tag, and lists the ids of anchors apart. convert_charrefs has character
    // references in the text decoded, so it compares as plain text.
    const test::ToolResult parsed = test::runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import json, sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.ids, self.inlink = [], [], None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'a' and 'href' in a:
            self.inlink = [a['href'], '']
            self.links.append(self.inlink)
        if tag == 'a' and 'id' in a:
            self.ids.append(a['id'])
    def handle_endtag(self, tag):
        if tag == 'a':
            self.inlink = None
    def handle_data(self, data):
        if self.inlink is not None:
            self.inlink[1] += data
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read())
json.dump(dict(links=p.links, ids=p.ids), sys.stdout)
)PY"_s,
                                                                          files->front()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    const QJsonObject html = QJsonDocument::fromJson(parsed.out.toUtf8()).object();
    const QJsonArray links = html.value(u"links"_s).toArray();
    QStringList ids;
    for (const QJsonValue& v : html.value(u"ids"_s).toArray())
        ids << v.toString();
    // Mail and web, one link per region, one per sale; the refused address adds none. Fatal, as
    // the lines below index into the array.
    ASSERT_EQ(links.size(), 2 + 3 + 60);
    EXPECT_EQ(links[0].toArray()[0].toString(), u"mailto:ops@example.com?subject=Sales%20report"_s);
    EXPECT_EQ(links[0].toArray()[1].toString(), u"Write to us"_s);
    EXPECT_EQ(links[1].toArray()[0].toString(), u"https://example.com/reports?day=2026-12-13"_s);
    // Links 2 to 4 are the contents rows, so link i belongs to region i - 1.
    for (int i = 2; i < 5; ++i) {
        const QString href = links[i].toArray()[0].toString();
        ASSERT_TRUE(href.startsWith(u'#')) << href.toStdString();
        // The form of the id is left open; what counts is that the part after # exists as an id in
        // the same document.
        EXPECT_TRUE(ids.contains(href.mid(1))) << href.toStdString();
        EXPECT_TRUE(links[i].toArray()[1].toString().startsWith(u"Region %1"_s.arg(i - 1)));
    }
    EXPECT_EQ(links[5].toArray()[0].toString(), u"https://example.com/sale?id=1"_s);
    // One per region. ids is a list, not a set, so an anchor written twice would be counted twice.
    EXPECT_EQ(ids.size(), 3);
}
