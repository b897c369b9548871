// Connection strings and the report database connection, against SQLite files and a real
// PostgreSQL server started by the test (directly and through ODBC).
#include "reportdb/ReportDatabase.h"

#include "common/Error.h"
#include "reportdb/ConnectionString.h"
#include "support/PostgresServer.h"
#include "support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <QSqlQuery>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::reportdb;

namespace {

TEST(ConnectionString, PairsQuotesAndCase) {
    // One string covers the awkward forms: a quoted value holding a separator and a doubled quote
    // that stands for one quote, a braced value holding a separator, and blanks around keys and
    // values. The closing semicolon must not add an empty sixth pair.
    const QString text =
        uR"(Provider=SQLOLEDB.1; Password="p;w""d" ;Persist Security Info=True;User ID = sa ;Initial Catalog={Sa;tış};)"_s;
    const ConnectionString cs = ConnectionString::parse(text);
    // Keys are asked for in lower, upper and mixed case, because lookup ignores the case in which
    // the string wrote them.
    EXPECT_EQ(cs.value(u"provider"), u"SQLOLEDB.1"_s);
    EXPECT_EQ(cs.value(u"PASSWORD"), u"p;w\"d"_s);
    EXPECT_EQ(cs.value(u"user id"), u"sa"_s);
    EXPECT_EQ(cs.value(u"Initial Catalog"), u"Sa;tış"_s);
    EXPECT_FALSE(cs.has(u"Data Source"));

    // Each pair knows where it stands, so that an editor can replace one value in place.
    const QStringList pairs{u"Provider=SQLOLEDB.1"_s, uR"( Password="p;w""d" )"_s,
                            u"Persist Security Info=True"_s, u"User ID = sa "_s,
                            u"Initial Catalog={Sa;tış}"_s};
    // These are the values as written, with their quotes or braces. An editor that replaces one in
    // place therefore replaces the quoting as well.
    const QStringList values{u"SQLOLEDB.1"_s, uR"("p;w""d")"_s, u"True"_s, u"sa"_s, u"{Sa;tış}"_s};
    // The loop indexes both lists by the same counter, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(cs.pairs().size(), pairs.size());
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const ConnectionString::Pair& p = cs.pairs().at(i);
        // Both ranges are half open. The pair's range keeps the outer blanks, as in "User ID = sa
        // " with its trailing blank, while the value's range drops them and gives "sa".
        EXPECT_EQ(text.mid(p.from, p.to - p.from), pairs.at(i));
        EXPECT_EQ(text.mid(p.valueFrom, p.valueTo - p.valueFrom), values.at(i));
        EXPECT_EQ(text.at(p.to), u';');
    }
    // Without a closing semicolon the last pair ends at the end of the text. The text has 10
    // characters and the 2 stands at index 8, so the pair ends at 10 and its value at 9, before
    // the trailing blank.
    const ConnectionString last = ConnectionString::parse(u"A=1;B = 2 "_s);
    EXPECT_EQ(last.pairs().at(1).to, 10);
    EXPECT_EQ(last.pairs().at(1).valueTo, 9);
}

TEST(ConnectionString, DriverMapping) {
    test::TempDir dir;
    // The file has to exist: a data source without a provider maps to SQLite here, and the next
    // test shows that a path to a missing file raises.
    dir.write(u"sales.sqlite"_s, QByteArray());
    const QString file = dir.file(u"sales.sqlite"_s);
    struct Case {
        QString text;
        QString driver;
        QString database;
    };
    // A DSN or Driver string goes to ODBC whole. The SQLOLEDB string is rebuilt instead:
    // "sql01,1444" is split into server and port, and the unquoted password "a;b" ends at the
    // semicolon, which leaves PWD=a.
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
        // For QODBC the database name carries the whole connection string, which is how Qt's ODBC
        // driver takes one. For SQLite it is the file path.
        EXPECT_EQ(s.databaseName, c.database) << c.text.toStdString();
    }
    // Index 4 is the PostgreSQL case, so a case added before it shifts this index. Its host, port
    // and login travel in fields of their own, not in the database name.
    const DriverSettings pg = driverSettingsFor(cases[4].text);
    EXPECT_EQ(pg.hostName, u"db.example.com"_s);
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.userName, u"rep"_s);
    EXPECT_EQ(pg.password, u"x"_s);
}

TEST(ConnectionString, ClearErrorsForWhatWeCannotReach) {
    // Each text is paired with a fragment its message must contain, so the wording around that
    // fragment may change freely.
    const std::pair<QString, QString> cases[] = {
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\x.mdb"_s, u"'Microsoft.Jet.OLEDB.4.0'"_s},
        {QString(), u"names no provider"_s},
        {u"Data Source=/nonexistent/sales.db"_s, u"does not exist"_s},
        {u"Provider=SQLOLEDB;Data Source=x;Integrated Security=SSPI"_s, u"Integrated Security"_s},
    };
    for (const auto& [text, fragment] : cases) {
        try {
            driverSettingsFor(text);
            // Reached when nothing was raised. It records a failure without leaving the loop, so
            // the remaining texts are still checked.
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(fragment)) << e.message().toStdString();
        }
    }
}

TEST(ReportDatabase, OpensOnFirstUseStaysOpenAndReopensOnChange) {
    test::TempDir dir;
    for (const char* name : {"a.db", "b.db"}) {
        // The connection object is made before its file exists. That works because nothing is
        // looked up or opened until database() is called.
        ReportDatabase setup(u"Data Source="_s + dir.file(QString::fromLatin1(name)));
        dir.write(QString::fromLatin1(name), QByteArray());
        // The query is declared after the connection object and so is destroyed before it at the
        // end of each round.
        QSqlQuery q(setup.database());
        ASSERT_TRUE(q.exec(u"CREATE TABLE t (name TEXT)"_s));
        // Each file stores its own name, so a later read tells which file the connection is really
        // on.
        ASSERT_TRUE(q.exec(u"INSERT INTO t VALUES ('%1')"_s.arg(QString::fromLatin1(name))));
    }
    ReportDatabase db(u"Data Source="_s + dir.file(u"a.db"_s));
    EXPECT_FALSE(db.isOpen());
    // Calling database() inside the lambda makes each read a first use if the connection is
    // closed. A failed query yields an empty string, which the comparisons catch.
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
    // A different text closes the connection at once, but the new file is opened only by the next
    // read.
    db.setConnectionString(u"Data Source="_s + dir.file(u"b.db"_s));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(firstName(), u"b.db"_s);
}

TEST(ReportDatabase, FailedOpenRaisesAndStaysClosed) {
    // The test counts on nothing listening on local port 1, so no server is needed to make the
    // open fail.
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
    // A sum over no rows is still one row, holding NULL. So next() succeeds, and the null shows
    // that no region equalled the bound text.
    EXPECT_TRUE(q.value(0).isNull());
    // The statement stays prepared, so binding a new value and executing again is enough.
    q.bindValue(u":region"_s, u"Ege"_s);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 10.5);
}

// The message of the Error that `f` raises; empty when it raises none.
template <typename F> QString errorOf(F&& f) {
    // Only Error is turned into text. Any other exception passes through and fails the test that
    // called this.
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return QString();
}

// The steady clock is used because a change of the system time must not lengthen or shorten a
// measured limit.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server cancels a query that runs past its limit; 0 is no limit, also after a limit was in
// force on the same connection.
TEST(ReportDatabaseTimeout, ServerStopsSlowQueries) {
    test::PostgresServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    // The same steps run over the direct driver and over ODBC, and the trace below tells which of
    // the two a failure belongs to.
    for (const QString& connection : {server.connectionString(), server.odbcConnectionString()}) {
        SCOPED_TRACE(connection.toStdString());
        ReportDatabase db(connection);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf([&] { db.select(u"SELECT pg_sleep(20)"_s, {}, 1, u"Slow"_s); }),
                  u"The query of data set 'Slow' did not finish within 1 second."_s);
        // The statement sleeps for 20 seconds, so ending within 10 shows that it was cut short and
        // not merely reported late.
        EXPECT_LT(secondsSince(start), 10);
        EXPECT_FALSE(db.isOpen());

        // The timeout closed the connection, so this select has to open a new one by itself. It
        // leaves a limit of 1 second behind for the next query to lift.
        EXPECT_EQ(db.select(u"SELECT 7 AS n"_s, {}, 1, u"Quick"_s).cells, std::vector<QVariant>{7});
        // The sleep of 1.5 seconds is longer than the previous limit of 1, so this fails if
        // passing 0 leaves that limit in force.
        const QueryRows rows = db.select(u"SELECT pg_sleep(1.5), 42 AS answer"_s, {}, 0, u"Unlimited"_s);
        ASSERT_EQ(rows.rowCount, 1);
        EXPECT_EQ(rows.fieldNames.last(), u"answer"_s);
        // The sleep gives a column too, so the answer is the last cell of the single row, not the
        // first.
        EXPECT_EQ(rows.cells.back().toInt(), 42);
        EXPECT_TRUE(db.isOpen());
    }
}

// SQLite does its work while the rows are read: the limit holds for the first row and for the
// rows after it.
TEST(ReportDatabaseTimeout, SqliteStopsSlowQueries) {
    test::TempDir dir;
    dir.write(u"slow.db"_s, QByteArray());
    ReportDatabase db(u"Data Source="_s + dir.file(u"slow.db"_s));
    // The recursion has no end condition and produces 1, 2, 3 and so on, so only the limit can end
    // a query over it.
    const QString endless = u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "_s;
    // The count blocks inside the fetch of its first row. The other query returns 1, 100001,
    // 200001 and so on, so it must be stopped between or after rows that did arrive.
    const QString queries[] = {
        endless + u"SELECT count(*) FROM c"_s,               // no first row
        endless + u"SELECT x FROM c WHERE x % 100000 = 1"_s, // a row now and then, for ever
    };
    for (const QString& sql : queries) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf([&] { db.select(sql, {}, 2, u"Endless"_s); }),
                  u"The query of data set 'Endless' did not finish within 2 seconds."_s);
        EXPECT_LT(secondsSince(start), 10);
    }
    const QueryRows rows = db.select(
        u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000) SELECT sum(x) FROM c"_s,
        {}, 0, u"Bounded"_s);
    // The numbers 1 to 1000 add up to 1000 * 1001 / 2 = 500500. The braces build a list with that
    // one value, not a list of that length.
    EXPECT_EQ(rows.cells, std::vector<QVariant>{500500});
}

// Any failed query closes the connection: the next use opens a new one. A healthy connection
// stays as it is through a check; a broken one is opened again by it.
TEST(ReportDatabase, RestartedServer) {
    test::PostgresServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    for (const QString& connection : {server.connectionString(), server.odbcConnectionString()}) {
        SCOPED_TRACE(connection.toStdString());
        ReportDatabase db(connection);
        // The process id identifies the server process behind the connection: the same number
        // means the same connection, another number means a reopened one.
        auto backend = [&db] {
            return db.select(u"SELECT pg_backend_pid()"_s, {}, 5, u"Pid"_s).cells.at(0).toInt();
        };
        const int first = backend();
        db.checkConnection();
        EXPECT_EQ(backend(), first);

        ASSERT_TRUE(server.restart()) << server.error().toStdString();
        // The client learns of the restart from this query, which fails and is not repeated by
        // select itself. The caller sees the error, and the call after it gets a new connection.
        EXPECT_TRUE(errorOf(backend).startsWith(u"Pid: "_s));
        EXPECT_FALSE(db.isOpen());
        const int second = backend();
        EXPECT_NE(second, first);

        ASSERT_TRUE(server.restart()) << server.error().toStdString();
        // Here the check meets the broken connection first, so the query after it succeeds without
        // a failed one in between.
        db.checkConnection();
        EXPECT_NE(backend(), second);
    }
}

TEST(ReportDatabase, ErrorsNameTheDataSetAndBindingsStayValues) {
    test::TempDir dir;
    dir.write(u"t.db"_s, QByteArray());
    ReportDatabase db(u"Data Source="_s + dir.file(u"t.db"_s));
    EXPECT_TRUE(errorOf([&] {
                    db.select(u"SELECT * FROM missing"_s, {}, 30, u"Orders"_s);
                }).startsWith(u"Orders: "_s));
    const QueryRows rows =
        db.select(u"SELECT :a || :b AS joined"_s, {{u":a"_s, u"x'"_s}, {u":b"_s, u"; DROP"_s}}, 30, u"J"_s);
    EXPECT_EQ(rows.fieldNames, QStringList{u"joined"_s});
    EXPECT_EQ(rows.cells, std::vector<QVariant>{u"x'; DROP"_s});
}

// A connection belongs to the thread that opened it; another thread is told so, not handed it.
TEST(ReportDatabase, OtherThreadIsRefused) {
    test::TempDir dir;
    dir.write(u"t.db"_s, QByteArray());
    ReportDatabase db(u"Data Source="_s + dir.file(u"t.db"_s));
    // Opening here makes the test's own thread the owner before the second thread asks.
    db.database();
    QString message;
    // The error is caught inside the thread, since an exception that leaves a thread's function
    // ends the program. The message is read only after wait(), when the thread can no longer write
    // to it.
    QThread* thread = QThread::create([&] { message = errorOf([&] { db.database(); }); });
    thread->start();
    thread->wait();
    // QThread::create hands the thread to the caller, and it may be deleted only once it has
    // finished.
    delete thread;
    EXPECT_TRUE(message.contains(u"another thread"_s)) << message.toStdString();
    // The refusal leaves the owner's connection open and usable.
    EXPECT_TRUE(db.isOpen());
}

} // namespace
