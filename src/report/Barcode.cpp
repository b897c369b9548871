#include "report/Barcode.h"

#include "common/Error.h"

#include <algorithm>
#include <QHash>
#include <zint.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

struct BarType {
    int symbology;
    bool matrix;
};

const QHash<QString, BarType>& barTypes() {
    // Names as the designer writes them, lower case. Code 128 subsets A and C have no symbology
    // of their own in zint: its automatic choice encodes the same characters.
    static const QHash<QString, BarType> types{
        {u"bccode128"_s, {BARCODE_CODE128, false}},
        {u"bccode128a"_s, {BARCODE_CODE128, false}},
        {u"bccode128b"_s, {BARCODE_CODE128B, false}},
        {u"bccode128c"_s, {BARCODE_CODE128, false}},
        {u"bccode39"_s, {BARCODE_CODE39, false}},
        {u"bccode39extended"_s, {BARCODE_EXCODE39, false}},
        {u"bccode93"_s, {BARCODE_CODE93, false}},
        {u"bccode93extended"_s, {BARCODE_CODE93, false}},
        {u"bccodeean13"_s, {BARCODE_EANX, false}},
        {u"bccodeean8"_s, {BARCODE_EANX, false}},
        {u"bccodeupc_a"_s, {BARCODE_UPCA, false}},
        {u"bccodeupc_e0"_s, {BARCODE_UPCE, false}},
        {u"bccodeupc_e1"_s, {BARCODE_UPCE, false}},
        {u"bccode_2_5_interleaved"_s, {BARCODE_C25INTER, false}},
        {u"bccode_2_5_industrial"_s, {BARCODE_C25IND, false}},
        {u"bccode_2_5_matrix"_s, {BARCODE_C25STANDARD, false}},
        {u"bccodecodabar"_s, {BARCODE_CODABAR, false}},
        {u"bccodemsi"_s, {BARCODE_MSI_PLESSEY, false}},
        {u"bccodepostnet"_s, {BARCODE_POSTNET, false}},
        {u"bccodeean128"_s, {BARCODE_GS1_128, false}},
        {u"bccodeqr"_s, {BARCODE_QRCODE, true}},
        {u"bccodepdf417"_s, {BARCODE_PDF417, true}},
        {u"bccodedatamatrix"_s, {BARCODE_DATAMATRIX, true}},
        {u"bccodeaztec"_s, {BARCODE_AZTEC, true}},
        {u"bccodemaxicode"_s, {BARCODE_MAXICODE, true}},
    };
    return types;
}

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

bool allDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The designer pads short EAN numbers with leading zeros; zint would take them for an add-on.
QString prepareData(const QString& barType, QString data, int symbology) {
    const QString type = barType.toLower();
    if (type == u"bccodeean13"_s && allDigits(data) && data.size() < 12) data = data.rightJustified(12, u'0');
    if (type == u"bccodeean8"_s && allDigits(data) && data.size() < 7) data = data.rightJustified(7, u'0');
    if (type == u"bccodeupc_e1"_s && allDigits(data) && data.size() == 6) data.prepend(u'1');
    if (symbology == BARCODE_CODABAR && !data.isEmpty()) {
        auto isStartStop = [](QChar c) { return QStringView(u"ABCDabcd").contains(c); };
        if (!isStartStop(data.front()) || !isStartStop(data.back())) data = u'A' + data + u'B';
    }
    return data;
}

} // namespace

bool isSupportedBarType(const QString& barType) {
    return barTypes().contains(barType.toLower());
}

std::shared_ptr<const BarcodeSymbol> encodeBarcode(const QString& barType, const QString& data,
                                                   bool showText) {
    const auto it = barTypes().constFind(barType.toLower());
    if (it == barTypes().cend()) throw Error(u"%1 barkod türü desteklenmiyor"_s.arg(barType));
    if (data.isEmpty()) throw Error(u"Barkod verisi boş"_s);

    const QByteArray bytes = prepareData(barType, data, it->symbology).toUtf8();
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw Error(u"Barkod için bellek ayrılamadı"_s);
    zint_symbol* s = symbol.get();
    s->symbology = it->symbology;
    s->input_mode = UNICODE_MODE;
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
    out->matrix = it->matrix;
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
