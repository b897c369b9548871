// The data sets of a template run against the report database: the template's CommandTimeout,
// a connection kept across runs and a server restarted between them, and runs on worker threads.
#include "report/layout/DataSet.h"

#include "common/Error.h"
#include "report/template/TemplateReader.h"
#include "reportdb/ReportDatabase.h"
#include "report/ReportTestUtil.h"
#include "support/PostgresServer.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <QMutex>
#include <QSqlDatabase>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

Template templateWith(const TempDir& dir, const QString& dataPage) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0"><TfrxDataPage Name="Data">%1</TfrxDataPage></TfrxReport>)"_s.arg(dataPage);
    dir.write(u"data.fr3"_s, xml.toUtf8());
    return loadTemplate(dir.file(u"data.fr3"_s));
}

const QString kSalesQueries = uR"(
    <TfrxADOQuery Name="M" UserName="Master" SQL.Text="SELECT id FROM sales WHERE id &lt;= 3 ORDER BY id"/>
    <TfrxADOQuery Name="D" UserName="Detail" SQL.Text="SELECT item, qty FROM items WHERE sale_id = :sid ORDER BY item">
      <Parameters><item Name="sid" DataType="ftInteger" Expression="&lt;Master.&#34;id&#34;&gt;"/></Parameters>
    </TfrxADOQuery>
    <TfrxADOQuery Name="S" UserName="Slow" CommandTimeout="1"
      SQL.Text="WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"/>
)"_s;

class DataSetQueries : public ::testing::Test {
protected:
    void SetUp() override {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"dataset-test-fill"_s);
            db.setDatabaseName(dir.file(u"sales.db"_s));
            ASSERT_TRUE(db.open());
            test::fillSales(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"dataset-test-fill"_s);
        report = templateWith(dir, kSalesQueries);
    }

    QString connectionString() const { return u"Data Source="_s + dir.file(u"sales.db"_s); }

    // One run over master and detail: "id:item=qty,..." for each master row.
    QStringList masterDetail(reportdb::ReportDatabase& db) const {
        ReportData data(report, db);
        DataSet* master = data.find(u"Master");
        DataSet* detail = data.find(u"Detail");
        data.open(*master);
        QStringList lines;
        for (master->first(); !master->eof(); master->next()) {
            data.open(*detail, [&](const QueryParam&) { return master->value(u"id"); });
            QString line = master->value(u"id").toString() + u':';
            for (detail->first(); !detail->eof(); detail->next())
                line += detail->value(u"item").toString() + u'=' + detail->value(u"qty").toString() + u',';
            lines << line;
        }
        return lines;
    }

    TempDir dir;
    Template report;
};

TEST_F(DataSetQueries, CommandTimeoutOfTheTemplate) {
    reportdb::ReportDatabase db(connectionString());
    ReportData data(report, db);
    DataSet* slow = data.find(u"Slow");
    ASSERT_TRUE(slow);
    const auto start = std::chrono::steady_clock::now();
    try {
        data.open(*slow);
        ADD_FAILURE() << "the endless query ended";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), u"The query of data set 'Slow' did not finish within 1 second."_s);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(masterDetail(db).size(), 3); // the next query opens the connection again
}

// Each worker has its own connection, opened, used and closed on that thread; two at a time
// on one file, a few runs each. Qt SQL has no complaint and keeps no connection behind.
TEST_F(DataSetQueries, RunsOnWorkerThreads) {
    QStringList expected;
    {
        reportdb::ReportDatabase db(connectionString());
        expected = masterDetail(db);
    }
    ASSERT_EQ(expected.size(), 3);
    EXPECT_EQ(expected.at(2).count(u'='), 3);

    static QMutex mutex;
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtDebugMsg || type == QtInfoMsg) return;
            const QMutexLocker lock(&mutex);
            messages << text;
        });
    std::atomic<int> matching{0};
    QList<QThread*> threads;
    for (int t = 0; t < 2; ++t)
        threads << QThread::create([&] {
            reportdb::ReportDatabase db(connectionString());
            for (int run = 0; run < 5; ++run)
                if (masterDetail(db) == expected) ++matching;
        });
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    qInstallMessageHandler(previous);

    EXPECT_EQ(matching, 10);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    for (const QString& name : QSqlDatabase::connectionNames())
        EXPECT_FALSE(name.startsWith(u"varnelo-report-db"_s)) << name.toStdString();
}

// The connection stays open from run to run; after a server restart the next run checks it,
// opens it again and reads its data, with no failure.
TEST(DataSetRestart, FirstRunAfterRestartSucceeds) {
    test::PostgresServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    TempDir dir;
    const Template report =
        templateWith(dir, uR"(<TfrxADOQuery Name="P" SQL.Text="SELECT pg_backend_pid() AS pid"/>)"_s);
    for (const QString& connection : {server.connectionString(), server.odbcConnectionString()}) {
        SCOPED_TRACE(connection.toStdString());
        reportdb::ReportDatabase db(connection);
        auto backend = [&] {
            ReportData data(report, db);
            DataSet* set = data.find(u"P");
            data.open(*set);
            return set->value(u"pid").toInt();
        };
        const int first = backend();
        EXPECT_EQ(backend(), first);
        ASSERT_TRUE(server.restart()) << server.error().toStdString();
        int afterRestart = 0;
        EXPECT_NO_THROW(afterRestart = backend());
        EXPECT_NE(afterRestart, first);
        EXPECT_NE(afterRestart, 0);
    }
}

} // namespace
