#include "report/template/BarType.h"

#include <QHash>
#include <zint.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

const QHash<QString, BarType>& barTypes() {
    // Names as the designer writes them, lower case. Code 128 subsets A and C have no symbology
    // of their own in zint: its automatic choice encodes the same characters. EAN-128 values with
    // application identifiers are zint's GS1-128, whose subsets it picks per run of characters;
    // values without them are drawn as Code 128 with FNC1 (layout/Code128.h).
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
        // zint draws an EAN of 2 or 5 digits as the add-on alone.
        {u"bccodeupc_supp2"_s, {BARCODE_EANX, false}},
        {u"bccodeupc_supp5"_s, {BARCODE_EANX, false}},
        {u"bccode_2_5_interleaved"_s, {BARCODE_C25INTER, false}},
        {u"bccode_2_5_industrial"_s, {BARCODE_C25IND, false}},
        {u"bccode_2_5_matrix"_s, {BARCODE_C25STANDARD, false}},
        {u"bccodecodabar"_s, {BARCODE_CODABAR, false}},
        {u"bccodemsi"_s, {BARCODE_MSI_PLESSEY, false}},
        {u"bccodepostnet"_s, {BARCODE_POSTNET, false}},
        {u"bccodeean128"_s, {BARCODE_GS1_128, false}},
        {u"bccodeean128a"_s, {BARCODE_GS1_128, false}},
        {u"bccodeean128b"_s, {BARCODE_GS1_128, false}},
        {u"bccodeean128c"_s, {BARCODE_GS1_128, false}},
        {u"bccodeqr"_s, {BARCODE_QRCODE, true}},
        {u"bccodepdf417"_s, {BARCODE_PDF417, true}},
        {u"bccodedatamatrix"_s, {BARCODE_DATAMATRIX, true}},
        {u"bccodeaztec"_s, {BARCODE_AZTEC, true}},
        {u"bccodemaxicode"_s, {BARCODE_MAXICODE, true}},
    };
    return types;
}

} // namespace

const BarType* findBarType(const QString& name) {
    const auto& types = barTypes();
    const auto it = types.constFind(name.toLower());
    return it == types.cend() ? nullptr : &*it;
}

} // namespace varnelo::report
