#include "report/layout/StaticTextCheck.h"

#include "report/layout/TextLayout.h"
#include "report/template/RichText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// The text outside the brackets of expressions, which nest.
QString literalText(const QString& text) {
    QString out;
    int depth = 0;
    for (const QChar c : text) {
        if (c == u'[')
            ++depth;
        else if (c == u']' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out;
}

} // namespace

QStringList missingCharacterLines(const Template& t) {
    QStringList lines;
    std::vector<char32_t> named;
    auto check = [&](const ReportObject& o, const QString& where) {
        const MemoData* memo = o.memo();
        if (!memo || memo->text.isEmpty()) return;
        // Rich text: each run in its own font.
        std::vector<std::pair<QString, Font>> parts;
        if (memo->rich) {
            for (const RichParagraph& p : memo->rich->paragraphs)
                for (const RichRun& r : p.runs)
                    parts.emplace_back(r.text, r.font);
        } else {
            parts.emplace_back(memo->allowHtmlTags ? text::plainText(memo->text) : memo->text, o.font);
        }
        for (auto& [part, font] : parts) {
            const QString text = memo->allowExpressions ? literalText(part) : part;
            font.style &= ~(Font::Underline | Font::StrikeOut); // decorations are lines, not glyphs
            for (const QString& line : text.split(u'\n')) {
                if (line.trimmed().isEmpty()) continue;
                for (const char32_t c : text::shape(line, font)->missing) {
                    if (std::find(named.begin(), named.end(), c) != named.end()) continue;
                    named.push_back(c);
                    lines
                        << u"Memo \"%1\" (%2) on %3: no installed font has the character %4, drawn as a box"_s
                               .arg(o.name, o.className, where, text::characterName(c));
                }
            }
        }
    };
    for (const ReportPage& p : t.pages) {
        for (const ReportObject& o : p.objects)
            check(o, u"page \"%1\""_s.arg(p.name));
        for (const Band& b : p.bands)
            for (const ReportObject& o : b.objects)
                check(o, u"band \"%1\""_s.arg(b.name));
    }
    return lines;
}

} // namespace varnelo::report
