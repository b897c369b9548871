#include "report/template/TemplateLook.h"

#include "report/template/TemplateReader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// The advance of every glyph of Liberation Mono, in em.
constexpr double kMonoAdvance = 1229.0 / 2048.0;

// px per character before wide print: 10, 12 or 15 per inch, condensed 17.14 (20 from 12).
double narrowPitch(int style) {
    using namespace dot_matrix;
    double cpi = style & Pitch15 ? 15 : style & Pitch12 ? 12 : 10;
    if (style & Condensed) cpi = cpi == 10 ? 17.14 : cpi == 12 ? 20 : cpi;
    return 96.0 / cpi;
}

int styleOf(const AttributeMap& a, int fallback) {
    return attr::toInt(a.value(u"FontStyle"_s), fallback);
}

} // namespace

FillStyle readFillStyle(const AttributeMap& a) {
    const QString v = a.contains(u"Fill.Style"_s) ? a.value(u"Fill.Style"_s) : a.value(u"BrushStyle"_s);
    static const std::pair<const char*, FillStyle> names[] = {
        {"bsSolid", FillStyle::Solid},           {"bsClear", FillStyle::Clear},
        {"bsHorizontal", FillStyle::Horizontal}, {"bsVertical", FillStyle::Vertical},
        {"bsFDiagonal", FillStyle::FDiagonal},   {"bsBDiagonal", FillStyle::BDiagonal},
        {"bsCross", FillStyle::Cross},           {"bsDiagCross", FillStyle::DiagCross},
    };
    for (const auto& [name, style] : names)
        if (v.trimmed().compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) return style;
    return FillStyle::Solid;
}

void readShadow(const AttributeMap& a, Frame& frame) {
    frame.dropShadow = attr::toBool(a.value(u"Frame.DropShadow"_s), false);
    frame.shadowColor = attr::toColor(a.value(u"Frame.ShadowColor"_s), attr::ColorRole::Text, Qt::black);
    frame.shadowWidth = std::max(0.0, attr::toNumber(a.value(u"Frame.ShadowWidth"_s), 4));
}

Font dotMatrixFont(int style) {
    Font f;
    f.name = u"Liberation Mono"_s;
    f.sizePt = narrowPitch(style) / kMonoAdvance * 0.75;
    f.style = style & (dot_matrix::Bold | dot_matrix::Italic | dot_matrix::Underline);
    return f;
}

double dotMatrixCharSpacing(int style) {
    return style & dot_matrix::Wide ? narrowPitch(style) : 0;
}

void applyDotMatrix(ReportPage& page) {
    page.dotMatrix = true;
    const int pageStyle = std::max(0, styleOf(page.attributes, 0));
    page.font = dotMatrixFont(pageStyle);
    const auto apply = [&](ReportObject& o) {
        if (!o.className.startsWith(u"TfrxDMP"_s)) return;
        const int style = std::max(0, styleOf(o.attributes, pageStyle));
        o.font = dotMatrixFont(style);
        MemoData* m = std::get_if<MemoData>(&o.data);
        if (!m) return;
        m->dotMatrix = true;
        // Text starts on the grid: no padding unless the file asks for it.
        m->gapX = attr::toNumber(o.attributes.value(u"GapX"_s), 0);
        m->gapY = attr::toNumber(o.attributes.value(u"GapY"_s), 0);
        m->charSpacing = attr::toNumber(o.attributes.value(u"CharSpacing"_s), dotMatrixCharSpacing(style));
        m->lineSpacing = 0; // the layout sets lines on the grid
        m->highlight.font = o.font;
    };
    for (ReportObject& o : page.objects)
        apply(o);
    for (Band& b : page.bands) {
        b.font = page.font;
        for (ReportObject& o : b.objects)
            apply(o);
    }
}

} // namespace varnelo::report
