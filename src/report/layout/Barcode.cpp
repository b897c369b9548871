#include "report/layout/Barcode.h"

#include "common/Error.h"
#include "report/layout/Code128.h"
#include "report/template/BarType.h"

#include <algorithm>
#include <zint.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

bool allDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The data digits of an EAN/UPC number: the check digit is the engine's to compute, so a value
// given with one loses it (a wrong one included) and a short value is padded with leading zeros,
// as the designer draws them. zint then adds the check digit (GS1 General Specifications 7.9).
QString eanData(QString digits, qsizetype length) {
    return digits.left(length).rightJustified(length, u'0');
}

QString prepareData(const QString& barType, QString data, int symbology) {
    const QString type = barType.toLower();
    if (allDigits(data)) {
        if (type == u"bccodeean13"_s) return eanData(data, 12);
        if (type == u"bccodeean8"_s) return eanData(data, 7);
        if (type == u"bccodeupc_a"_s) return eanData(data, 11);
        if (type == u"bccodeupc_supp2"_s) return eanData(data, 2);
        if (type == u"bccodeupc_supp5"_s) return eanData(data, 5);
        if (type == u"bccodeupc_e0"_s || type == u"bccodeupc_e1"_s) {
            // 7 or 8 digits carry the number system first (and the check digit last): the bar
            // type names the number system.
            if (data.size() >= 7) data = data.mid(1, 6);
            return QString(type.back()) + eanData(data, 6);
        }
    }
    if (symbology == BARCODE_CODABAR && !data.isEmpty()) {
        auto isStartStop = [](QChar c) { return QStringView(u"ABCDabcd").contains(c); };
        if (!isStartStop(data.front()) || !isStartStop(data.back())) data = u'A' + data + u'B';
    }
    return data;
}

} // namespace

std::shared_ptr<const BarcodeSymbol> encodeBarcode(const QString& barType, const QString& data,
                                                   bool showText) {
    const BarType* type = findBarType(barType);
    if (!type) throw Error(u"%1 barkod türü desteklenmiyor"_s.arg(barType));
    if (data.isEmpty()) throw Error(u"Barkod verisi boş"_s);

    // EAN-128 without application identifiers: Code 128 with FNC1 after the start, in the code
    // set the bar type names (bcCodeEAN128A/B/C), else the shortest.
    if (type->symbology == BARCODE_GS1_128 && !data.startsWith(u'(') && !data.startsWith(u'[')) {
        const QChar last = barType.back().toUpper();
        const char set =
            barType.size() > 12 && (last == u'A' || last == u'B' || last == u'C') ? char(last.unicode()) : 0;
        try {
            return code128::symbol(code128::values(data, set), data, showText);
        } catch (const Error& e) {
            throw Error(u"Barkod oluşturulamadı (%1): %2"_s.arg(barType, e.message()));
        }
    }

    const QByteArray bytes = prepareData(barType, data, type->symbology).toUtf8();
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw Error(u"Barkod için bellek ayrılamadı"_s);
    zint_symbol* s = symbol.get();
    s->symbology = type->symbology;
    s->input_mode = UNICODE_MODE;
    // GS1 application identifiers are written (01) in the designer, [01] in zint's own syntax.
    if (s->symbology == BARCODE_GS1_128 && data.startsWith(u'(')) s->input_mode |= GS1PARENS_MODE;
    s->scale = 0.5f; // vector units become modules
    s->show_hrt = showText ? 1 : 0;
    // Text outside ASCII is marked as UTF-8, which readers decode without guessing.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && ZBarcode_Cap(s->symbology, ZINT_CAP_ECI)) s->eci = 26;
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        s, reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), 0);
    if (rc >= ZINT_ERROR || !s->vector) {
        QString reason = QString::fromUtf8(s->errtxt).trimmed();
        if (reason.isEmpty()) reason = u"zint %1"_s.arg(rc);
        throw Error(u"Barkod oluşturulamadı (%1): %2"_s.arg(barType, reason));
    }

    auto out = std::make_shared<BarcodeSymbol>();
    const zint_vector& v = *s->vector;
    out->size = QSizeF(v.width, v.height);
    out->matrix = type->matrix;
    double barBottom = 0;
    bool first = true;
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next) {
        out->rects.emplace_back(r->x, r->y, r->width, r->height);
        const double bottom = double(r->y) + double(r->height);
        barBottom = first ? bottom : std::min(barBottom, bottom);
        first = false;
    }
    for (const zint_vector_hexagon* h = v.hexagons; h; h = h->next)
        out->hexagons.push_back({QPointF(h->x, h->y), h->diameter, h->rotation});
    for (const zint_vector_circle* c = v.circles; c; c = c->next)
        out->circles.push_back({QPointF(c->x, c->y), c->diameter, c->width, c->colour != 0});
    for (const zint_vector_string* t = v.strings; t; t = t->next)
        out->texts.push_back({QString::fromUtf8(reinterpret_cast<const char*>(t->text), t->length),
                              QPointF(t->x, t->y), t->width, t->halign});
    out->barBottom = first ? out->size.height() : barBottom;
    // Codes without human-readable text of their own (POSTNET, ...) show the data centred below.
    if (showText && !out->matrix && out->texts.empty())
        out->texts.push_back({data, QPointF(out->size.width() / 2, out->barBottom), out->size.width(), 0});
    return out;
}

} // namespace varnelo::report
