// varneloctl render and check as processes: files printed, errors on standard error, exit codes.
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using varnelo::test::TempDir;

namespace {

struct CtlResult {
    int exitCode;
    QString out;
    QString err;
};

CtlResult ctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VARNELOCTL), arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

const QString kTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="T" SQL.Text="SELECT name FROM %TABLE% ORDER BY name"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MD" Top="10" Height="20" Width="500" DataSet="Q" DataSetName="T">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="300" Height="20" Text="Name: [T.&#34;name&#34;]"/>
    </TfrxMasterData>
    %EXTRA%
  </TfrxReportPage>
</TfrxReport>
)"_s;

QString makeDatabase(const TempDir& dir) {
    const QString path = dir.file(u"data.db"_s);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"render-cli"_s);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE people(name TEXT)"_s);
        q.exec(u"INSERT INTO people VALUES ('Ayşe'), ('Mehmet')"_s);
        db.close();
    }
    QSqlDatabase::removeDatabase(u"render-cli"_s);
    return u"Data Source="_s + path;
}

TEST(RenderCommand, WritesThePdfAndPrintsItsPath) {
    TempDir dir;
    const QString constr = makeDatabase(dir);
    dir.write(
        u"People.fr3"_s,
        QString(kTemplate).replace(u"%TABLE%"_s, u"people"_s).replace(u"%EXTRA%"_s, QString()).toUtf8());
    // --out makes the folder it names, parents and all.
    const QString out = dir.file(u"reports/pdf"_s);
    const CtlResult r = ctl({u"render"_s, dir.file(u"People.fr3"_s), u"--constr"_s, constr, u"--out"_s, out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), out + u"/People.pdf"_s);
    EXPECT_FALSE(r.err.contains(u"Aşağıdaki"_s)) << r.err.toStdString();
    QProcess text;
    text.start(u"pdftotext"_s, {out + u"/People.pdf"_s, u"-"_s});
    text.waitForFinished();
    const QString pdfText = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(pdfText.contains(u"Name: Ayşe"_s)) << pdfText.toStdString();
    EXPECT_TRUE(pdfText.contains(u"Name: Mehmet"_s));
}

TEST(RenderCommand, DatabaseErrorGoesToStandardErrorWithExitOne) {
    TempDir dir;
    const QString constr = makeDatabase(dir);
    dir.write(
        u"Bad.fr3"_s,
        QString(kTemplate).replace(u"%TABLE%"_s, u"nobody"_s).replace(u"%EXTRA%"_s, QString()).toUtf8());
    const CtlResult r =
        ctl({u"render"_s, dir.file(u"Bad.fr3"_s), u"--constr"_s, constr, u"--out"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.trimmed(), dir.file(u"Bad.pdf"_s)); // what was prepared is still exported
    EXPECT_TRUE(r.err.contains(u"Aşağıdaki hata(lar) oluştu:"_s)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"nobody"_s));
}

TEST(RenderCommand, AMissingTemplateIsAnErrorAndWritesNothing) {
    TempDir dir;
    const CtlResult r = ctl({u"render"_s, dir.file(u"Yok.fr3"_s), u"--out"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(u"does not exist"_s)) << r.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST(CheckCommand, ListsUnsupportedPartsAndExitsOneForThem) {
    TempDir dir;
    dir.write(
        u"Plain.fr3"_s,
        QString(kTemplate).replace(u"%TABLE%"_s, u"people"_s).replace(u"%EXTRA%"_s, QString()).toUtf8());
    const CtlResult clean = ctl({u"check"_s, dir.file(u"Plain.fr3"_s)});
    EXPECT_EQ(clean.exitCode, 0) << clean.out.toStdString() << clean.err.toStdString();
    EXPECT_TRUE(clean.out.isEmpty());

    dir.write(
        u"Chart.fr3"_s,
        QString(kTemplate)
            .replace(u"%TABLE%"_s, u"people"_s)
            .replace(
                u"%EXTRA%"_s,
                u"<TfrxChartView Name=\"Chart1\" Left=\"0\" Top=\"300\" Width=\"100\" Height=\"100\"/>"_s)
            .toUtf8());
    const CtlResult chart = ctl({u"check"_s, dir.file(u"Chart.fr3"_s)});
    EXPECT_EQ(chart.exitCode, 1);
    EXPECT_TRUE(chart.out.contains(u"Chart1"_s)) << chart.out.toStdString();

    // A character no installed font has is named; Gujarati, which a fallback font has, is not.
    dir.write(u"Glyphs.fr3"_s,
              QString(kTemplate)
                  .replace(u"%TABLE%"_s, u"people"_s)
                  .replace(u"%EXTRA%"_s, u"<TfrxMemoView Name=\"Odd\" Left=\"0\" Top=\"300\" Width=\"300\" "
                                         u"Height=\"20\" Text=\"\u0a95\u0ac7\u0aae &#x10FFFD;\"/>"_s)
                  .toUtf8());
    const CtlResult glyphs = ctl({u"check"_s, dir.file(u"Glyphs.fr3"_s)});
    EXPECT_EQ(glyphs.exitCode, 1);
    EXPECT_EQ(glyphs.out.trimmed(),
              u"Memo \"Odd\" (TfrxMemoView) on page \"Page1\": no installed font has the "
              u"character U+10FFFD, drawn as a box"_s);

    EXPECT_NE(ctl({u"check"_s, dir.file(u"Missing.fr3"_s)}).exitCode, 0);
}

} // namespace
