#include "report/template/RichText.h"

#include "common/Error.h"
#include "report/template/Brackets.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

QString RichDocument::plainText() const {
    QString out;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        if (p > 0) out += u'\n';
        for (const RichRun& r : paragraphs[p].runs)
            out += r.text;
    }
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

void joinExpressionRuns(RichDocument& doc) {
    for (RichParagraph& para : doc.paragraphs) {
        if (para.runs.size() < 2) continue;
        QString text;
        std::vector<size_t> owner; // by character: its run
        for (size_t r = 0; r < para.runs.size(); ++r) {
            text += para.runs[r].text;
            owner.insert(owner.end(), size_t(para.runs[r].text.size()), r);
        }
        bool changed = false;
        for (qsizetype open = text.indexOf(u'['); open >= 0; open = text.indexOf(u'[', open + 1)) {
            const qsizetype close = closingBracket(text, open);
            if (close < 0) break;
            for (qsizetype i = open + 1; i <= close; ++i) {
                changed = changed || owner[size_t(i)] != owner[size_t(open)];
                owner[size_t(i)] = owner[size_t(open)];
            }
            open = close;
        }
        if (!changed) continue;
        std::vector<RichRun> runs;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const RichRun& style = para.runs[owner[size_t(i)]];
            if (runs.empty() || runs.back().font != style.font || runs.back().shift != style.shift)
                runs.push_back(RichRun{QString(), style.font, style.shift});
            runs.back().text += text[i];
        }
        para.runs = std::move(runs);
    }
}

QString markedText(const RichDocument& doc) {
    QString out;
    bool first = true;
    for (const RichParagraph& para : doc.paragraphs)
        for (const RichRun& r : para.runs) {
            if (!first) out += QChar(kRunSeparator);
            first = false;
            out += r.text;
        }
    return out;
}

RichDocument withRunTexts(const RichDocument& doc, const QString& expanded) {
    const QStringList texts = expanded.split(QChar(kRunSeparator));
    RichDocument out = doc;
    qsizetype next = 0;
    size_t runs = 0;
    for (const RichParagraph& para : doc.paragraphs)
        runs += para.runs.size();
    if (size_t(texts.size()) != std::max<size_t>(runs, 1))
        throw Error(
            u"Zengin metnin bir ifadesinin değeri metnin bölümlerini ayıran karakteri (U+FDD0) içeriyor"_s);
    for (RichParagraph& para : out.paragraphs)
        for (RichRun& r : para.runs)
            r.text = texts[next++];
    return out;
}

} // namespace varnelo::report
