// A dot-matrix page to PDF: mutool's structured text gives each character's font and position,
// pdffonts the embedded fonts. Characters sit on the printer's grid in a fixed-pitch font.
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

struct Char {
    QString font; // without the subset prefix
    double x = 0, y = 0;
    QChar c;
};

std::vector<Char> pdfChars(const QString& pdf) {
    const QString xml =
        test::runTool(u"mutool"_s, {u"draw"_s, u"-F"_s, u"stext"_s, u"-o"_s, u"-"_s, pdf}).out;
    static const QRegularExpression fontRe(uR"re(<font name="(?:[A-Z]{6}\+)?([^"]+)")re"_s);
    static const QRegularExpression charRe(uR"re(<char [^>]*x="([\d.]+)" y="([\d.]+)"[^>]* c="(.)")re"_s);
    std::vector<Char> chars;
    QString font;
    for (const QString& line : xml.split(u'\n')) {
        if (const auto m = fontRe.match(line); m.hasMatch()) font = m.captured(1);
        if (const auto m = charRe.match(line); m.hasMatch())
            chars.push_back({font, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).at(0)});
    }
    return chars;
}

TEST(DotMatrix, CharactersOnTheGridInTheStyleTheirMemoNames) {
    constexpr double kLine = 18.1052;
    struct Memo {
        const char* name;
        double left;
        int line;          // grid line of the memo's top
        const char* style; // FontStyle attribute, empty: the page's (0)
        const char* text;
        const char* font;
        double pitchPt; // per character
    };
    const std::vector<Memo> memos{
        {"Plain", 0, 0, "", "0123456789 ABCDEFGHIJ", "LiberationMono", 7.2},
        {"Bold", 96, 1, "1", "BOLD 42", "LiberationMono-Bold", 7.2},
        {"BoldItalic", 192, 2, "3", "slanted", "LiberationMono-BoldItalic", 7.2},
        {"Underlined", 0, 3, "5", "under", "LiberationMono-Bold", 7.2},
        {"Condensed", 0, 4, "32", "narrow text", "LiberationMono", 96 / 17.14 * 0.75},
        {"Wide", 0, 5, "64", "WIDE", "LiberationMono", 14.4},
    };
    QString objects;
    for (const Memo& m : memos)
        objects += uR"(<TfrxDMPMemoView Name="%1" Left="%2" Top="%3" Width="480" Height="%4" %5 Text="%6"/>
)"_s.arg(QLatin1StringView(m.name))
                       .arg(m.left)
                       .arg(m.line * kLine)
                       .arg(kLine)
                       .arg(*m.style ? u"FontStyle=\"%1\""_s.arg(QLatin1StringView(m.style)) : QString(),
                            QLatin1StringView(m.text));
    // Three lines in one memo follow the line feed of the grid.
    objects +=
        uR"(<TfrxDMPMemoView Name="Lines" Left="0" Top="%1" Width="480" Height="%2" Text="first&#13;&#10;second&#13;&#10;third"/>
<TfrxDMPLineView Name="Rule" Left="0" Top="%3" Width="480" Height="0" Frame.Typ="4"/>)"_s.arg(7 * kLine)
            .arg(3 * kLine)
            .arg(10.5 * kLine);
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" DotMatrixReport="True">
  <TfrxDMPPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="256" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" FontStyle="0" FontType="fsxRegular">
    <TfrxReportTitle Name="T" Top="0" Height="%1" Width="748.8">
%2
    </TfrxReportTitle>
  </TfrxDMPPage>
</TfrxReport>)"_s.arg(12 * kLine)
                            .arg(objects);
    test::TempDir dir;
    dir.write(u"Dmp.fr3"_s, xml.toUtf8());
    reportdb::ReportDatabase database;
    ReportRun run = runReport(dir.file(u"Dmp.fr3"_s), database, EngineSettings{});
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto pdf = exportRunPdf(run, dir.path());
    ASSERT_TRUE(pdf);

    const std::vector<Char> chars = pdfChars(pdf->path);
    const double margin = 10 * 72 / 25.4;
    // The characters of text (blanks left out) printed from x0 on.
    const auto charsOf = [&](const QString& text, double x0) {
        QString want = text;
        want.remove(u' ');
        for (size_t i = 0; i < chars.size(); ++i) {
            if (std::abs(chars[i].x - x0) > 0.3 || chars[i].c != want.at(0)) continue;
            std::vector<Char> found;
            for (size_t k = i; k < chars.size() && found.size() < size_t(want.size()); ++k)
                if (chars[k].c != u' ') found.push_back(chars[k]);
            QString got;
            for (const Char& c : found)
                got += c.c;
            if (got == want) return found;
        }
        return std::vector<Char>{};
    };
    for (const Memo& m : memos) {
        SCOPED_TRACE(m.name);
        const QString text = QLatin1StringView(m.text);
        const double x0 = margin + m.left * 0.75;
        const std::vector<Char> found = charsOf(text, x0);
        QString printable = text;
        ASSERT_EQ(found.size(), size_t(printable.remove(u' ').size()));
        qsizetype column = 0, k = 0;
        for (const QChar ch : text) {
            if (ch != u' ') {
                const Char& c = found[size_t(k++)];
                // mutool keeps 31 characters of a font's name, its subset tag included.
                EXPECT_EQ(c.font, QLatin1StringView(m.font).left(24)) << QString(ch).toStdString();
                EXPECT_NEAR(c.x, x0 + column * m.pitchPt, 0.15) << QString(ch).toStdString();
                EXPECT_NEAR(c.y, found[0].y, 0.01);
            }
            ++column;
        }
        // Memo tops on successive grid lines keep the same baseline step.
        if (m.line > 0) {
            const std::vector<Char> first = charsOf(u"0123456789"_s, margin);
            ASSERT_FALSE(first.empty());
            if (m.pitchPt == 7.2) {
                EXPECT_NEAR(found[0].y - first[0].y, m.line * kLine * 0.75, 0.05);
            }
        }
    }
    std::vector<double> baselines;
    for (const QString& word : {u"first"_s, u"second"_s, u"third"_s}) {
        const std::vector<Char> found = charsOf(word, margin);
        ASSERT_FALSE(found.empty()) << word.toStdString();
        EXPECT_EQ(found[0].font, u"LiberationMono"_s);
        baselines.push_back(found[0].y);
    }
    EXPECT_NEAR(baselines[1] - baselines[0], kLine * 0.75, 0.05);
    EXPECT_NEAR(baselines[2] - baselines[1], kLine * 0.75, 0.05);

    // Only the fixed-pitch family is embedded.
    const QStringList fonts = test::runTool(u"pdffonts"_s, {pdf->path}).out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(fonts.size(), 2);
    for (qsizetype i = 2; i < fonts.size(); ++i)
        EXPECT_TRUE(fonts[i].section(u' ', 0, 0).section(u'+', -1).startsWith(u"LiberationMono"_s))
            << fonts[i].toStdString();

    // The rule is a line across the memo's width.
    const auto rule = std::find_if(run.prepared.pages[0].items.begin(), run.prepared.pages[0].items.end(),
                                   [](const PreparedItem& i) { return i.name == u"Rule"_s; });
    ASSERT_NE(rule, run.prepared.pages[0].items.end());
    EXPECT_EQ(rule->kind, PreparedItem::Kind::Line);
    EXPECT_NEAR(rule->line.length(), 480, 0.01);
}

} // namespace
