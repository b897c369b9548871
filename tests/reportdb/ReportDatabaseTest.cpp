// Connection strings and the report database connection, against SQLite files and a real
// PostgreSQL server started by the test.
#include "reportdb/ReportDatabase.h"

#include "common/Error.h"
#include "reportdb/ConnectionString.h"
#include "support/PostgresServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::reportdb;

namespace {

TEST(ConnectionString, PairsQuotesAndCase) {
    const ConnectionString cs = ConnectionString::parse(
        uR"(Provider=SQLOLEDB.1; Password="p;w""d" ;Persist Security Info=True;User ID = sa ;Initial Catalog={Sa;tış};)"_s);
    EXPECT_EQ(cs.value(u"provider"), u"SQLOLEDB.1"_s);
    EXPECT_EQ(cs.value(u"PASSWORD"), u"p;w\"d"_s);
    EXPECT_EQ(cs.value(u"user id"), u"sa"_s);
    EXPECT_EQ(cs.value(u"Initial Catalog"), u"Sa;tış"_s);
    EXPECT_FALSE(cs.has(u"Data Source"));
}

TEST(ConnectionString, DriverMapping) {
    test::TempDir dir;
    dir.write(u"sales.sqlite"_s, QByteArray());
    const QString file = dir.file(u"sales.sqlite"_s);
    struct Case {
        QString text;
        QString driver;
        QString database;
    };
    const Case cases[] = {
        {u"Data Source="_s + file, u"QSQLITE"_s, file},
        {u"Provider=SQLite;Data Source="_s + file, u"QSQLITE"_s, file},
        {u"DSN=reports;UID=x"_s, u"QODBC"_s, u"DSN=reports;UID=x"_s},
        {u"Driver={PostgreSQL Unicode};Server=db"_s, u"QODBC"_s, u"Driver={PostgreSQL Unicode};Server=db"_s},
        {u"Provider=PostgreSQL;Host=db.example.com;Port=5433;Database=sales;User ID=rep;Password=x"_s,
         u"QPSQL"_s, u"sales"_s},
        {u"Provider=SQLOLEDB.1;Data Source=sql01,1444;Initial Catalog=Sales;User ID=sa;Password=a;b"_s,
         u"QODBC"_s,
         u"Driver={FreeTDS};Server=sql01;Port=1444;TDS_Version=7.4;ClientCharset=UTF-8;Database=Sales;UID=sa;PWD=a"_s},
    };
    for (const Case& c : cases) {
        const DriverSettings s = driverSettingsFor(c.text);
        EXPECT_EQ(s.driver, c.driver) << c.text.toStdString();
        EXPECT_EQ(s.databaseName, c.database) << c.text.toStdString();
    }
    const DriverSettings pg = driverSettingsFor(cases[4].text);
    EXPECT_EQ(pg.hostName, u"db.example.com"_s);
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.userName, u"rep"_s);
    EXPECT_EQ(pg.password, u"x"_s);
}

TEST(ConnectionString, ClearErrorsForWhatWeCannotReach) {
    const std::pair<QString, QString> cases[] = {
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\x.mdb"_s, u"'Microsoft.Jet.OLEDB.4.0'"_s},
        {QString(), u"names no provider"_s},
        {u"Data Source=/nonexistent/sales.db"_s, u"does not exist"_s},
        {u"Provider=SQLOLEDB;Data Source=x;Integrated Security=SSPI"_s, u"Integrated Security"_s},
    };
    for (const auto& [text, fragment] : cases) {
        try {
            driverSettingsFor(text);
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(fragment)) << e.message().toStdString();
        }
    }
}

TEST(ReportDatabase, OpensOnFirstUseStaysOpenAndReopensOnChange) {
    test::TempDir dir;
    for (const char* name : {"a.db", "b.db"}) {
        ReportDatabase setup(u"Data Source="_s + dir.file(QString::fromLatin1(name)));
        dir.write(QString::fromLatin1(name), QByteArray());
        QSqlQuery q(setup.database());
        ASSERT_TRUE(q.exec(u"CREATE TABLE t (name TEXT)"_s));
        ASSERT_TRUE(q.exec(u"INSERT INTO t VALUES ('%1')"_s.arg(QString::fromLatin1(name))));
    }
    ReportDatabase db(u"Data Source="_s + dir.file(u"a.db"_s));
    EXPECT_FALSE(db.isOpen());
    auto firstName = [&db] {
        QSqlQuery q(db.database());
        q.exec(u"SELECT name FROM t"_s);
        q.next();
        return q.value(0).toString();
    };
    EXPECT_EQ(firstName(), u"a.db"_s);
    EXPECT_TRUE(db.isOpen());
    db.setConnectionString(db.connectionString()); // the same text changes nothing
    EXPECT_TRUE(db.isOpen());
    db.setConnectionString(u"Data Source="_s + dir.file(u"b.db"_s));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(firstName(), u"b.db"_s);
}

TEST(ReportDatabase, FailedOpenRaisesAndStaysClosed) {
    ReportDatabase db(u"Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=nobody"_s);
    EXPECT_THROW(db.database(), Error);
    EXPECT_FALSE(db.isOpen());
}

TEST(ReportDatabase, PostgreSqlWithBoundParameters) {
    test::PostgresServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    ASSERT_TRUE(server.execute(u"CREATE TABLE sales (region text, amount numeric(12,2))"_s));
    ASSERT_TRUE(
        server.execute(u"INSERT INTO sales VALUES ('Ege', 10.50), ('Marmara', 20), ('O''Brien', 1)"_s));

    ReportDatabase db(server.connectionString());
    QSqlQuery q(db.database());
    ASSERT_TRUE(q.prepare(u"SELECT sum(amount) FROM sales WHERE region = :region"_s));
    q.bindValue(u":region"_s, u"O'Brien' OR '1'='1"_s); // a parameter never changes the statement
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.value(0).isNull());
    q.bindValue(u":region"_s, u"Ege"_s);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 10.5);
}

} // namespace
