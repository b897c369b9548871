// Rows in the world's scripts exported as a mail report is: drawn with the memo's font or a
// fallback font that has the characters, read back by poppler, and characters no installed font
// has drawn as boxes and named in the run's warnings.
#include "report/drawing/Renderer.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::runTool;
using varnelo::test::TempDir;

namespace {

struct Row {
    const char* script;
    QString text;
};

// A sentence or name of each script, as customers' data holds them.
const QList<Row> kRows{
    {"Latin", u"Müller & Søn, Kraków"_s}, {"Turkish", u"Şişli Ağaç İĞNE ıüö Ç"_s},
    {"Greek", u"Καλημέρα κόσμε"_s},       {"Cyrillic", u"Съешь же ещё этих булок"_s},
    {"Arabic", u"مرحبا بالعالم"_s},       {"Hebrew", u"שלום עולם"_s},
    {"Devanagari", u"नमस्ते दुनिया"_s},      {"Gujarati", u"કેમ છો દુનિયા"_s},
    {"Gurmukhi", u"ਸਤਿ ਸ੍ਰੀ ਅਕਾਲ"_s},      {"Thai", u"สวัสดีชาวโลก น้ำ"_s},
    {"Chinese", u"你好世界"_s},           {"Japanese", u"こんにちは世界"_s},
};

const QString kTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="R" SQL.Text="SELECT id, script, line FROM lines ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="0" Height="24" Width="718" DataSet="Q" DataSetName="R">
      <TfrxMemoView Name="S" Left="0" Top="0" Width="120" Height="22" Text="[R.&#34;script&#34;]"/>
      <TfrxMemoView Name="L" Left="130" Top="0" Width="560" Height="22" Font.Name="%FONT%" Font.Height="-16" Text="[R.&#34;line&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)"_s;

class WritingSystems : public ::testing::Test {
protected:
    ReportRun run(const QList<Row>& rows, const QString& font = u"Arial"_s) {
        const QString path = dir.file(u"lines.db"_s);
        QFile::remove(path);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"lines"_s);
            db.setDatabaseName(path);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            q.exec(u"CREATE TABLE lines(id INTEGER, script TEXT, line TEXT)"_s);
            q.prepare(u"INSERT INTO lines VALUES (?, ?, ?)"_s);
            int id = 0;
            for (const Row& r : rows) {
                q.addBindValue(++id);
                q.addBindValue(QString::fromLatin1(r.script));
                q.addBindValue(r.text);
                EXPECT_TRUE(q.exec());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(u"lines"_s);
        database.setConnectionString(u"Data Source="_s + path);
        dir.write(u"Lines.fr3"_s, QString(kTemplate).replace(u"%FONT%"_s, font).toUtf8());
        return runReport(dir.file(u"Lines.fr3"_s), database);
    }

    TempDir dir;
    varnelo::reportdb::ReportDatabase database;
};

// pdftotext's lines, without the embedding marks poppler puts around right-to-left text, in
// composed form.
QStringList pdfLines(const QString& pdf) {
    QStringList lines;
    for (QString line : runTool(u"pdftotext"_s, {pdf, u"-"_s}).out.split(u'\n', Qt::SkipEmptyParts)) {
        line.remove(QChar(0x202a)).remove(QChar(0x202b)).remove(QChar(0x202c));
        lines << line.normalized(QString::NormalizationForm_C).simplified();
    }
    return lines;
}

// The texts the fonts' ToUnicode maps give their glyphs, read from qpdf's uncompressed copy.
QSet<QString> toUnicodeTexts(const QString& pdf) {
    const QString qdf = runTool(u"qpdf"_s, {u"--qdf"_s, u"--object-streams=disable"_s, pdf, u"-"_s}).out;
    static const QRegularExpression entry(u"<[0-9a-fA-F]+> <([0-9a-fA-F]+)>"_s);
    QSet<QString> texts;
    for (const QString& block : qdf.split(u"beginbfchar"_s).mid(1))
        for (const QRegularExpressionMatch& m : entry.globalMatch(block.section(u"endbfchar"_s, 0, 0))) {
            const QByteArray utf16 = QByteArray::fromHex(m.captured(1).toLatin1());
            QString text;
            for (qsizetype i = 0; i + 1 < utf16.size(); i += 2)
                text += QChar(char16_t(quint8(utf16[i]) << 8 | quint8(utf16[i + 1])));
            texts.insert(text);
        }
    return texts;
}

// Every row reads back as it is, whatever font draws it: the memo's own, a fallback font for the
// scripts it lacks (CJK, Indic, Thai, Arabic), each embedded. Right-to-left rows come back
// in logical order as poppler puts them. Shaped clusters keep their text in the ToUnicode maps:
// a conjunct glyph of several characters, a Thai tone mark and vowel drawn as three glyphs.
TEST_F(WritingSystems, EveryScriptReadsBackFromThePdf) {
    for (const QString& font : {u"Arial"_s, u"Times New Roman"_s}) {
        SCOPED_TRACE(font.toStdString());
        ReportRun r = run(kRows, font);
        ASSERT_EQ(r.errors, QStringList());
        const std::optional<ExportedFile> file = exportRunPdf(r, dir.path());
        ASSERT_TRUE(file) << r.errors.join(u'\n').toStdString();
        EXPECT_EQ(runTool(u"qpdf"_s, {u"--check"_s, file->path}).exitCode, 0);
        int fonts = 0;
        EXPECT_TRUE(varnelo::test::allFontsEmbedded(file->path, &fonts));
        EXPECT_GE(fonts, 7); // the memo's font and the fallbacks for six scripts
        const QStringList lines = pdfLines(file->path);
        for (const Row& row : kRows) {
            const QString want = row.text.normalized(QString::NormalizationForm_C);
            EXPECT_TRUE(lines.contains(want)) << row.script << ": " << want.toStdString() << " not in\n"
                                              << lines.join(u'\n').toStdString();
        }
        EXPECT_EQ(r.warnings, QStringList());
        const QSet<QString> mapped = toUnicodeTexts(file->path);
        // स्: one glyph of two characters; ੍ਰ: the same in Gurmukhi; ้ำ: three glyphs of two.
        for (const QString& cluster : {u"\u0938\u094d"_s, u"\u0a4d\u0a30"_s, u"\u0e49\u0e33"_s})
            EXPECT_TRUE(mapped.contains(cluster)) << cluster.toStdString() << " not in the ToUnicode maps";
    }
}

// Characters no installed font has: Thaana, which Qt draws with no font here (none of them has
// the OpenType tables Qt asks of a font for it), a private-use character and an unassigned one.
// They are drawn as boxes in every export, named once each in the warnings, and the rest of
// their rows is drawn as usual.
TEST_F(WritingSystems, CharactersNoFontHasAreBoxesAndNamedOnce) {
    const QString thaana = u"\u0780\u0781"_s;
    const QList<Row> rows{{"Thaana", u"Dhivehi "_s + thaana + u" end"_s},
                          {"Private", u"code \U0010FFFD here"_s},
                          {"Unassigned", u"gap \u0378 and \U0010FFFD again"_s},
                          {"Gujarati", u"કેમ છો"_s}};
    ReportRun r = run(rows);
    ASSERT_EQ(r.errors, QStringList());
    const std::optional<ExportedFile> pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf) << r.errors.join(u'\n').toStdString();
    EXPECT_EQ(runTool(u"qpdf"_s, {u"--check"_s, pdf->path}).exitCode, 0);
    EXPECT_TRUE(varnelo::test::allFontsEmbedded(pdf->path));
    const QStringList lines = pdfLines(pdf->path);
    for (const QString& want : {u"code"_s, u"here"_s, u"gap"_s, u"again"_s, u"Dhivehi"_s, u"કેમ છો"_s})
        EXPECT_TRUE(lines.join(u' ').contains(want)) << want.toStdString() << " not in\n"
                                                     << lines.join(u'\n').toStdString();
    EXPECT_TRUE(exportRunXls(r, dir.path()));
    EXPECT_TRUE(exportRunHtml(r, dir.path()));
    for (const PreparedPage& page : r.prepared.pages)
        EXPECT_FALSE(renderPage(page, 150).isNull());
    EXPECT_EQ(r.errors, QStringList());
    // Each character once, whichever export met it first.
    QStringList named;
    for (const QString& w : std::as_const(r.warnings))
        for (const QString& code : {u"U+0780 "_s, u"U+0781 "_s, u"U+10FFFD"_s, u"U+0378"_s})
            if (w.contains(code)) named << code;
    named.sort();
    EXPECT_EQ(named, QStringList({u"U+0378"_s, u"U+0780 "_s, u"U+0781 "_s, u"U+10FFFD"_s}))
        << r.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(r.warnings.join(u'\n').contains(u"U+0780 \u0780"_s)) << r.warnings.join(u'\n').toStdString();

    // The boxes are the font's own missing glyph, drawn in the PDF as glyph 0 of the memo's font,
    // not left out.
    const auto qdf = runTool(u"qpdf"_s, {u"--qdf"_s, u"--object-streams=disable"_s, pdf->path, u"-"_s});
    EXPECT_TRUE(qdf.out.contains(QRegularExpression(u"\\[[^\\]]*<0000>[^\\]]*\\] *TJ"_s)));
}

// Indic rows on a computer that has none of their fonts (the fontconfig of this child process
// knows only the Liberation fonts): the PDF is written, the rows are boxes and named.
TEST_F(WritingSystems, DISABLED_WithoutFallbackFontsChild) {
    ReportRun r = run({kRows[6], kRows[7], kRows[8], kRows[0]});
    EXPECT_EQ(r.errors, QStringList());
    const std::optional<ExportedFile> pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(runTool(u"qpdf"_s, {u"--check"_s, pdf->path}).exitCode, 0);
    for (const PreparedPage& page : r.prepared.pages)
        EXPECT_FALSE(renderPage(page, 96).isNull());
    const QString warnings = r.warnings.join(u'\n');
    for (const QString& code : {u"U+0928 \u0928"_s, u"U+0A95 \u0A95"_s, u"U+0A38 \u0A38"_s})
        EXPECT_TRUE(warnings.contains(code)) << code.toStdString() << " not in " << warnings.toStdString();
    EXPECT_TRUE(pdfLines(pdf->path).contains(kRows[0].text));
}

TEST(WritingSystemsWithoutFonts, IndicRowsDoNotCrash) {
    TempDir dir;
    dir.write(u"fonts.conf"_s, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/liberation2</dir>
  <cachedir>)" + dir.file(u"cache"_s).toUtf8() +
                                   R"(</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d/30-metric-aliases.conf</include>
</fontconfig>
)");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FONTCONFIG_FILE"_s, dir.file(u"fonts.conf"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_also_run_disabled_tests"_s,
                 u"--gtest_filter=WritingSystems.DISABLED_WithoutFallbackFontsChild"_s});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(u"[  PASSED  ] 1 test"_s)) << out.toStdString();
}

} // namespace
