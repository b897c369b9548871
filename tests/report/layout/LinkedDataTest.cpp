// Data sets that follow other sets' rows: a lookup table linked by MasterFields, a lookup query
// whose parameter reads another set's field, a query under a Master taking its fields by name.
// No band runs over them; memos, aggregates, group footers and page totals read them while the
// order items print. Also the data sets a report cannot fill: named, never printed as nothing.
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QSet>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

constexpr int kOrders = 12, kItemsPerOrder = 25, kParts = 7;

int partOf(int item) {
    return item * 3 % kParts + 1; // neighbours differ, every part comes back
}
int priceOf(int part) {
    return part * 125;
}

QString writeOrders(const QString& path) {
    const QString connection = u"orders-fill"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE orders(id INTEGER, customer VARCHAR(40))"_s);
        q.exec(u"CREATE TABLE items(id INTEGER, order_id INTEGER, part_no INTEGER)"_s);
        q.exec(u"CREATE TABLE parts(part_no INTEGER, name VARCHAR(40), price INTEGER)"_s);
        db.transaction();
        for (int o = 1; o <= kOrders; ++o)
            q.exec(u"INSERT INTO orders VALUES (%1, 'Customer %1')"_s.arg(o));
        for (int i = 1; i <= kOrders * kItemsPerOrder; ++i)
            q.exec(u"INSERT INTO items VALUES (%1, %2, %3)"_s.arg(i)
                       .arg((i - 1) / kItemsPerOrder + 1)
                       .arg(partOf(i)));
        for (int p = kParts; p >= 1; --p) // not in key order: the lookup has to find its row
            q.exec(u"INSERT INTO parts VALUES (%1, 'Part P%1', %2)"_s.arg(p).arg(priceOf(p)));
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return u"Data Source="_s + path;
}

const QString kOrderItems = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="IQ" UserName="Items" SQL.Text="SELECT id, order_id, part_no FROM items ORDER BY id"/>
    <TfrxADOTable Name="PT" UserName="Parts" TableName="parts" Master="IQ" MasterFields="part_no=part_no"/>
    <TfrxADOQuery Name="PQ" UserName="PartQ" SQL.Text="SELECT name, price, random() AS r FROM parts WHERE part_no = :p">
      <Parameters><item Name="p" DataType="ftInteger" Expression="&lt;Items.&#34;part_no&#34;&gt;"/></Parameters>
    </TfrxADOQuery>
    <TfrxADOQuery Name="GQ" UserName="PriceStep" SQL.Text="SELECT CAST(:price AS INTEGER) / 125 AS step">
      <Parameters><item Name="price" DataType="ftInteger" Expression="&lt;Parts.&#34;price&#34;&gt;"/></Parameters>
    </TfrxADOQuery>
    <TfrxADOQuery Name="OQ" UserName="OrderOf" Master="IQ" SQL.Text="SELECT customer FROM orders WHERE id = :order_id">
      <Parameters><item Name="order_id" DataType="ftInteger"/></Parameters>
    </TfrxADOQuery>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxGroupHeader Name="GH" Top="20" Height="20" Width="718" Condition="Items.&#34;order_id&#34;">
      <TfrxMemoView Name="Head" Left="0" Top="0" Width="600" Height="18" Text="Order [Items.&#34;order_id&#34;] [OrderOf.&#34;customer&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="60" Height="20" Width="718" DataSet="IQ" DataSetName="Items">
      <TfrxMemoView Name="Line" Left="0" Top="0" Width="500" Height="18" Text="[Items.&#34;id&#34;]|[Items.&#34;part_no&#34;]|[Parts.&#34;name&#34;]|[PartQ.&#34;price&#34;]|[OrderOf.&#34;customer&#34;]|[PartQ.&#34;r&#34;]|[PriceStep.&#34;step&#34;]"/>
      <TfrxMemoView Name="Paged" Left="500" Top="0" Width="218" Height="18" Text="[Parts.&#34;name&#34;] [Page#]/[TotalPages#]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="100" Height="20" Width="718">
      <TfrxMemoView Name="Foot" Left="0" Top="0" Width="718" Height="18" Text="[Items.&#34;order_id&#34;]|[Parts.&#34;name&#34;]|[SUM(&#60;Parts.&#34;price&#34;&#62;,MD)]|[SUM(&#60;PartQ.&#34;price&#34;&#62;,MD)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="S" Top="140" Height="20" Width="718">
      <TfrxMemoView Name="Sum" Left="0" Top="0" Width="718" Height="18" Text="Total [SUM(&#60;Parts.&#34;price&#34;&#62;,MD)] [SUM(&#60;PartQ.&#34;price&#34;&#62;,MD)]"/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>
)"_s;

EngineSettings settings() {
    EngineSettings s;
    s.format = FormatSettings{};
    s.now = QDateTime(QDate(2026, 12, 13), QTime(8, 0));
    return s;
}

class LinkedDataTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(writeOrders(dir.file(u"orders.db"_s))); }

    ReportRun run(const QString& xml) {
        dir.write(u"Orders.fr3"_s, xml.toUtf8());
        return runReport(dir.file(u"Orders.fr3"_s), database, settings());
    }

    // The texts of the items of that name, page after page.
    static QStringList texts(const ReportRun& r, const QString& name) {
        QStringList out;
        for (const PreparedPage& page : r.prepared.pages)
            for (const PreparedItem& item : page.items)
                if (item.name == name) out << item.text;
        return out;
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

// Every item line shows its own part, by table and by query, a value looked up by the part's
// price, and its order's customer; the group footers show the part of the order's last item and
// sum the prices of the order's parts; the summary sums them all; the page total replays read
// the line's own part.
TEST_F(LinkedDataTest, LookupsFollowTheRowBeingPrinted) {
    ReportRun r = run(kOrderItems);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    ASSERT_GE(r.prepared.pages.size(), 4u);

    const QStringList lines = texts(r, u"Line"_s);
    ASSERT_EQ(lines.size(), kOrders * kItemsPerOrder);
    QHash<int, QString> randomOfPart; // the lookup query's random() per part: run once per key
    for (int i = 1; i <= lines.size(); ++i) {
        const QStringList f = lines[i - 1].split(u'|');
        ASSERT_EQ(f.size(), 7) << lines[i - 1].toStdString();
        const int part = partOf(i);
        const QStringList expected{QString::number(i), QString::number(part), u"Part P%1"_s.arg(part),
                                   QString::number(priceOf(part)),
                                   u"Customer %1"_s.arg((i - 1) / kItemsPerOrder + 1)};
        EXPECT_EQ(f.mid(0, 5), expected) << "item " << i;
        if (!randomOfPart.contains(part)) randomOfPart.insert(part, f[5]);
        EXPECT_EQ(f[5], randomOfPart.value(part)) << "the lookup query ran again for part " << part;
        EXPECT_EQ(f[6], QString::number(part)) << "a lookup of a lookup, item " << i;
    }
    EXPECT_EQ(QSet<QString>(randomOfPart.cbegin(), randomOfPart.cend()).size(), kParts);

    const QStringList paged = texts(r, u"Paged"_s);
    ASSERT_EQ(paged.size(), lines.size());
    const QString pages = QString::number(r.prepared.pages.size());
    for (int i = 1; i <= paged.size(); ++i)
        EXPECT_TRUE(paged[i - 1].startsWith(u"Part P%1 "_s.arg(partOf(i))) &&
                    paged[i - 1].endsWith(u"/"_s + pages))
            << paged[i - 1].toStdString();

    const QStringList heads = texts(r, u"Head"_s), feet = texts(r, u"Foot"_s);
    ASSERT_EQ(feet.size(), kOrders);
    ASSERT_EQ(heads.size(), kOrders);
    int total = 0;
    for (int o = 1; o <= kOrders; ++o) {
        int sum = 0;
        for (int i = (o - 1) * kItemsPerOrder + 1; i <= o * kItemsPerOrder; ++i)
            sum += priceOf(partOf(i));
        total += sum;
        const int lastPart = partOf(o * kItemsPerOrder);
        EXPECT_EQ(heads[o - 1], u"Order %1 Customer %1"_s.arg(o));
        EXPECT_EQ(feet[o - 1], u"%1|Part P%2|%3|%3"_s.arg(o).arg(lastPart).arg(sum));
    }
    EXPECT_EQ(texts(r, u"Sum"_s), QStringList{u"Total %1 %1"_s.arg(total)});

    // The same read back from the PDF by poppler.
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    const QString text = test::pdfPages(pdf->path).join(u'\n');
    EXPECT_TRUE(text.contains(feet[0])) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Total %1 %1"_s.arg(total))) << text.toStdString();
}

// A data set the report cannot fill, or sets whose masters lead back to them, is an error naming
// them: the report is not one that printed without data. Nothing hangs.
TEST_F(LinkedDataTest, SetsThatCannotBeFilledAreErrors) {
    const QString page = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  %1
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="IQ" UserName="Items" SQL.Text="SELECT id, part_no FROM items ORDER BY id"/>
    %2
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MD" Top="20" Height="20" Width="718" DataSet="%3" DataSetName="%3">
      <TfrxMemoView Name="Line" Left="0" Top="0" Width="500" Height="18" Text="%4"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)"_s;
    const struct {
        const char* what;
        QString datasets, components, band, memo, error;
    } cases[] = {
        {"a band over a set nobody defines",
         {},
         {},
         u"Nowhere"_s,
         u"x"_s,
         u"Veri kümesi bulunamadı: Nowhere"_s},
        {"a band over a set the template only lists",
         uR"(<Datasets><item DataSet="Form1.frxDBDataset1" DataSetName="Host"/></Datasets>)"_s,
         {},
         u"Host"_s,
         u"x"_s,
         u"Tanımsız veri kümesi: Host"_s},
        {"a memo reading a set the template only lists",
         uR"(<Datasets><item DataSet="frxDBDataset1" DataSetName="Host"/></Datasets>)"_s,
         {},
         u"Items"_s,
         u"[Host.&#34;name&#34;]"_s,
         u"Tanımsız veri kümesi: Host"_s},
        {"two tables each the other's master",
         {},
         uR"(<TfrxADOTable Name="A" UserName="PA" TableName="parts" Master="B" MasterFields="part_no=part_no"/>
            <TfrxADOTable Name="B" UserName="PB" TableName="parts" Master="A" MasterFields="part_no=part_no"/>)"_s,
         u"Items"_s,
         u"[PA.&#34;name&#34;]"_s,
         u"Veri kümeleri birbirinin ana veri kümesi: PA → PB → PA"_s},
        {"a query whose parameter reads itself",
         {},
         uR"(<TfrxADOQuery Name="Q" UserName="Self" SQL.Text="SELECT name FROM parts WHERE part_no = :p">
              <Parameters><item Name="p" Expression="&lt;Self.&#34;name&#34;&gt;"/></Parameters></TfrxADOQuery>)"_s,
         u"Items"_s,
         u"[Self.&#34;name&#34;]"_s,
         u"Veri kümeleri birbirinin ana veri kümesi: Self → Self"_s},
    };
    for (const auto& c : cases) {
        const ReportRun r = run(QString(page).arg(c.datasets, c.components, c.band, c.memo));
        EXPECT_EQ(r.errors, QStringList{c.error}) << c.what;
    }
}

} // namespace
