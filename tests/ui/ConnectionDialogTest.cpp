// The connection dialog, offscreen: it reads each key the connection layer reads, gives back an
// untouched string byte for byte and rewrites only the pair behind a changed editor.
#include "ui/ConnectionDialog.h"

#include "reportdb/ConnectionString.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace varnelo;
using K = varnelo::ui::ConnectionDialog::Kind;

namespace {

// A new string holds only the provider and the editors that were filled, and switching kinds
// neither mixes their editors nor loses the string the dialog opened on.
TEST(ConnectionDialog, NewStringsForEachKind) {
    // Braces are needed here: with parentheses the line would declare a function taking a function
    // that returns QString, not a dialog.
    ui::ConnectionDialog empty{QString()};
    EXPECT_EQ(empty.kind(), K::SqliteFile);
    EXPECT_FALSE(empty.testAttribute(Qt::WA_SetFont)); // the system font
    empty.edit(u"file"_s)->setText(u"/srv/satış.db"_s);
    EXPECT_EQ(empty.connectionString(), u"Provider=SQLite;Data Source=/srv/satış.db"_s);

    // Another kind starts from its own editors; coming back to the first gives the string back.
    ui::ConnectionDialog dialog(u"Provider=PostgreSQL;Server=db;Database=sales"_s);
    // From here the result is built from the SQLite editors alone; the server and database of the
    // opening string must not leak into it.
    dialog.setKind(K::SqliteFile);
    dialog.edit(u"file"_s)->setText(u"/srv/sales.db"_s);
    EXPECT_EQ(dialog.connectionString(), u"Provider=SQLite;Data Source=/srv/sales.db"_s);
    dialog.setKind(K::SqlServer);
    dialog.edit(u"mssql-host"_s)->setText(u"mssql,1444"_s);
    // The value itself begins with a brace and holds a semicolon. Written bare, {p;w} would be
    // read as a braced value, p;w, so the expected string wraps it in double quotes.
    dialog.edit(u"mssql-password"_s)->setText(u"{p;w}"_s);
    EXPECT_EQ(dialog.connectionString(), u"Provider=SQLOLEDB.1;Data Source=mssql,1444;Password=\"{p;w}\""_s);
    // No PostgreSQL editor was touched, so the opening string returns unchanged, with its key
    // still spelled Server and not Host.
    dialog.setKind(K::PostgreSql);
    EXPECT_EQ(dialog.connectionString(), u"Provider=PostgreSQL;Server=db;Database=sales"_s);
}

// The button must test what the editors hold at the moment of the click, not the string the dialog
// opened on.
TEST(ConnectionDialog, TestButtonReportsTheResult) {
    test::TempDir dir;
    // SQLite accepts a file of zero bytes as an empty database, so this is enough for the first
    // click to succeed.
    dir.write(u"ok.db"_s, QByteArray());
    ui::ConnectionDialog dialog(u"Data Source="_s + dir.file(u"ok.db"_s));
    QList<std::pair<bool, QString>> results;
    // Taking over the result callback collects both outcomes in order, with no message box to wait
    // for a click.
    dialog.showResult = [&](bool ok, const QString& message) { results.append({ok, message}); };
    dialog.testButton()->click();
    // SQLite by default creates a file that is missing, so a plain open could succeed here; the
    // test expects a failure that names the cause.
    dialog.edit(u"file"_s)->setText(dir.file(u"missing.db"_s));
    dialog.testButton()->click();
    // Stops the test when a click reported nothing or reported twice, before the list is indexed.
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].first);
    EXPECT_FALSE(results[1].first);
    EXPECT_TRUE(results[1].second.contains(u"does not exist"_s)) << results[1].second.toStdString();
}

TEST(ConnectionDialog, CancelGivesTheCurrentString) {
    // The timer has to be queued before ask(), which blocks in its own event loop; the closing
    // runs from inside that loop.
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    // Closing the window counts as a cancel, and the caller gets the string it passed in, not an
    // empty one.
    EXPECT_EQ(ui::ConnectionDialog::ask(u"Provider=SQLite;Data Source=/x.db"_s, nullptr),
              u"Provider=SQLite;Data Source=/x.db"_s);
}

// OK on an untouched dialog gives back the very string it opened on, and each editor shows what
// the connection layer reads for it.
TEST(ConnectionDialog, OkWithoutAChangeGivesTheStringBack) {
    // Each row gives a string, the kind it must open as and the editors to check; editors not
    // listed are not compared. The rows mix key spellings, case, blanks and quoting: PWD={p;w}
    // shows p;w, and "a""b" shows a"b. Where User Id=rep and user=other both appear, rep is shown.
    // A lone Database=/srv/sales.db names no provider and opens as Raw, while an empty string
    // opens as a SQLite file.
    const struct {
        QString text;
        K kind;
        QList<std::pair<QString, QString>> shown;
    } cases[] = {
        {u"Provider=SQLite;Database=/srv/sales.db"_s, K::SqliteFile, {{u"file"_s, u"/srv/sales.db"_s}}},
        {u"Data Source=/srv/sales.sqlite3"_s, K::SqliteFile, {{u"file"_s, u"/srv/sales.sqlite3"_s}}},
        {u"provider=sqlite; datasource = \"/srv/a;b.db\" ;Mode=ReadOnly"_s,
         K::SqliteFile,
         {{u"file"_s, u"/srv/a;b.db"_s}}},
        // An empty data source leaves the file to Database.
        {u"Provider=SQLite;Data Source=;Database=/srv/sales.db;"_s,
         K::SqliteFile,
         {{u"file"_s, u"/srv/sales.db"_s}}},
        {u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=pw"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"dbhost"_s},
          {u"pg-port"_s, QString()},
          {u"pg-database"_s, u"sales"_s},
          {u"pg-user"_s, u"rep"_s},
          {u"pg-password"_s, u"pw"_s}}},
        {u"Provider=PGNP;Server=db;Port=5433;Initial Catalog=sales;UID=rep;PWD={p;w}"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"db"_s},
          {u"pg-port"_s, u"5433"_s},
          {u"pg-database"_s, u"sales"_s},
          {u"pg-user"_s, u"rep"_s},
          {u"pg-password"_s, u"p;w"_s}}},
        {u"PROVIDER=postgresql ; host = db ; User Id=rep;user=other;Password=\"a\"\"b\";"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"db"_s}, {u"pg-user"_s, u"rep"_s}, {u"pg-password"_s, u"a\"b"_s}}},
        {u"Provider=PostgreSQL OLE DB Provider;Host=db;User=rep"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"db"_s}, {u"pg-user"_s, u"rep"_s}}},
        {u"Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=mssql,1444;Initial Catalog=sales;UID=rep;PWD=pw"_s,
         K::SqlServer,
         {{u"mssql-host"_s, u"mssql,1444"_s},
          {u"mssql-database"_s, u"sales"_s},
          {u"mssql-user"_s, u"rep"_s},
          {u"mssql-password"_s, u"pw"_s}}},
        {u"Provider=MSOLEDBSQL;DataSource=mssql;Database=sales;User ID=rep;Password=pw"_s,
         K::SqlServer,
         {{u"mssql-host"_s, u"mssql"_s},
          {u"mssql-database"_s, u"sales"_s},
          {u"mssql-user"_s, u"rep"_s},
          {u"mssql-password"_s, u"pw"_s}}},
        {u"provider=sqlncli11; data source = mssql ;database=sales;user id=rep;pwd='p;w';"_s,
         K::SqlServer,
         {{u"mssql-host"_s, u"mssql"_s},
          {u"mssql-database"_s, u"sales"_s},
          {u"mssql-user"_s, u"rep"_s},
          {u"mssql-password"_s, u"p;w"_s}}},
        {u"Driver={FreeTDS};Server=mssql;Port=1433;UID=rep;PWD=pw"_s,
         K::Odbc,
         {{u"odbc"_s, u"Driver={FreeTDS};Server=mssql;Port=1433;UID=rep;PWD=pw"_s}}},
        {u"dsn=satis; UID=rep;"_s, K::Odbc, {{u"odbc"_s, u"dsn=satis; UID=rep;"_s}}},
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"_s,
         K::Raw,
         {{u"raw"_s, u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"_s}}},
        {u"Database=/srv/sales.db"_s, K::Raw, {}},
        {QString(), K::SqliteFile, {{u"file"_s, QString()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ui::ConnectionDialog dialog(c.text);
        EXPECT_EQ(dialog.kind(), c.kind);
        // The editor name is streamed out because the trace only tells which string failed, not
        // which of its editors.
        for (const auto& [editor, value] : c.shown)
            EXPECT_EQ(dialog.edit(editor)->text(), value) << editor.toStdString();
        // Read after the editors were filled, this shows that filling them does not count as a
        // change: blanks, quotes and a closing semicolon all survive.
        EXPECT_EQ(dialog.connectionString(), c.text);

        // Queued before ask() blocks, as the click must come from within its event loop. The
        // dialog built above is never shown, so the active modal widget is the one ask() opened.
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<ui::ConnectionDialog*>(QApplication::activeModalWidget()))
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        // Covers the path through OK and the static call, where the check above asked the dialog
        // directly.
        EXPECT_EQ(ui::ConnectionDialog::ask(c.text, nullptr), c.text);
    }
}

// The connection layer itself is the judge of what a server string holds.
TEST(ConnectionDialog, ServerEditorsShowWhatTheConnectionLayerReads) {
    // These strings make the choice between keys matter: an empty Data Source gives way to
    // Server=srv, and an empty user id stands before UID=x.
    const QString texts[] = {
        u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=pw"_s,
        u"Provider=PGNP;Data Source=;Server=srv;Initial Catalog=sales;UID=rep;PWD={p;w};Port=5433"_s,
        u"provider=postgresql;HOST=h;user id=;UID=x;Password=\"a\"\"b\""_s,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The expected values come from the connection layer's own reading instead of being
        // written out, so an editor that follows other rules for key names or quoting fails here.
        const reportdb::DriverSettings s = reportdb::driverSettingsFor(text);
        ui::ConnectionDialog dialog(text);
        // The editors compared below belong to the PostgreSQL kind, so another kind ends the test
        // at once.
        ASSERT_EQ(dialog.kind(), K::PostgreSql);
        EXPECT_EQ(dialog.edit(u"pg-host"_s)->text(), s.hostName);
        // A negative port means that the string gives none; the editor must then be empty and not
        // show -1.
        EXPECT_EQ(dialog.edit(u"pg-port"_s)->text(), s.port < 0 ? QString() : QString::number(s.port));
        EXPECT_EQ(dialog.edit(u"pg-database"_s)->text(), s.databaseName);
        EXPECT_EQ(dialog.edit(u"pg-user"_s)->text(), s.userName);
        EXPECT_EQ(dialog.edit(u"pg-password"_s)->text(), s.password);
    }
}

// A change rewrites only the pair behind the changed editor, under the key and in the place the
// string had it; every other byte stays.
TEST(ConnectionDialog, ChangeRewritesOnlyThatPair) {
    // Each row changes one editor and gives the whole string expected. Quotes follow the new
    // value, not the old one: yeni;şifre gains them for its semicolon, while "/srv/a;b.db"
    // replaced by /srv/c.db loses them, and the blanks around the pair stay. The file editor
    // writes to the key it was read from, so an empty Data Source stays empty and Database
    // changes. When /srv/sales.db becomes /srv/sales, the ending no longer tells the kind, so
    // Provider=SQLite is put in front.
    const struct {
        QString text;
        QString editor;
        QString value;
        QString expected;
    } cases[] = {
        {u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=pw"_s,
         u"pg-password"_s, u"yeni;şifre"_s,
         u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=\"yeni;şifre\""_s},
        {u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=pw"_s, u"pg-host"_s,
         u"db2"_s, u"Provider=PostgreSQL;Data Source=db2;Database=sales;Username=rep;Password=pw"_s},
        {u"PROVIDER=postgresql ; host = db ; User Id=rep;Password=\"a\"\"b\";"_s, u"pg-user"_s, u"admin"_s,
         u"PROVIDER=postgresql ; host = db ; User Id=admin;Password=\"a\"\"b\";"_s},
        {u"Provider=PGNP;Server=db;UID=rep;PWD={p;w} ;Timeout=5"_s, u"pg-password"_s, u"{x}"_s,
         u"Provider=PGNP;Server=db;UID=rep;PWD=\"{x}\" ;Timeout=5"_s},
        // A pair the string lacks is added at the end; a cleared one goes with its separator.
        {u"Provider=PostgreSQL;Host=db;Database=sales"_s, u"pg-port"_s, u"5433"_s,
         u"Provider=PostgreSQL;Host=db;Database=sales;Port=5433"_s},
        {u"Provider=PostgreSQL;Host=db;"_s, u"pg-port"_s, u"5433"_s,
         u"Provider=PostgreSQL;Host=db;Port=5433"_s},
        {u"Provider=PostgreSQL;Host=db;Port=5433;Database=sales"_s, u"pg-port"_s, QString(),
         u"Provider=PostgreSQL;Host=db;Database=sales"_s},
        {u"Provider=PostgreSQL;Host=db;Port=5433"_s, u"pg-port"_s, QString(),
         u"Provider=PostgreSQL;Host=db"_s},
        {u"Provider=SQLOLEDB.1;Integrated Security=False;Data Source=mssql;UID=rep;PWD=pw"_s, u"mssql-user"_s,
         u"admin"_s, u"Provider=SQLOLEDB.1;Integrated Security=False;Data Source=mssql;UID=admin;PWD=pw"_s},
        {u"provider=sqlncli11; data source = mssql ;database=sales;user id=rep;pwd='p;w';"_s,
         u"mssql-database"_s, u"satış"_s,
         u"provider=sqlncli11; data source = mssql ;database=satış;user id=rep;pwd='p;w';"_s},
        {u"Provider=SQLite;Database=/srv/sales.db"_s, u"file"_s, u"/srv/2026.db"_s,
         u"Provider=SQLite;Database=/srv/2026.db"_s},
        {u"provider=sqlite; datasource = \"/srv/a;b.db\" ;Mode=ReadOnly"_s, u"file"_s, u"/srv/c.db"_s,
         u"provider=sqlite; datasource = /srv/c.db ;Mode=ReadOnly"_s},
        {u"Provider=SQLite;Data Source=;Database=/srv/sales.db;"_s, u"file"_s, u"/srv/2026.db"_s,
         u"Provider=SQLite;Data Source=;Database=/srv/2026.db;"_s},
        // Without a provider only the file's ending says SQLite.
        {u"Data Source=/srv/sales.db"_s, u"file"_s, u"/srv/sales.sqlite"_s,
         u"Data Source=/srv/sales.sqlite"_s},
        {u"Data Source=/srv/sales.db"_s, u"file"_s, u"/srv/sales"_s,
         u"Provider=SQLite;Data Source=/srv/sales"_s},
        {u"DSN=satis;UID=rep"_s, u"odbc"_s, u"DSN=satis;UID=admin"_s, u"DSN=satis;UID=admin"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh dialog for each row keeps one edit from carrying over into the next.
        ui::ConnectionDialog dialog(c.text);
        dialog.edit(c.editor)->setText(c.value);
        EXPECT_EQ(dialog.connectionString(), c.expected);
        // Read back, the string shows the new value in the same editor.
        ui::ConnectionDialog reread(c.expected);
        // Guards against a string that is written as expected but read differently: "{x}" in
        // quotes must come back as {x}, and a removed port as an empty editor.
        EXPECT_EQ(reread.edit(c.editor)->text(), c.value);
    }
}

} // namespace
