// The field lists of the job table and the send history; order, types and sizes are those of
// their files' field tables.
#include "store/Tables.h"

using namespace Qt::StringLiterals;

namespace varnelo::store {
namespace {

FieldDef text(const QString& name, qint32 length, const QString& label = {}) {
    return {name, qint16(FieldType::String), length, label};
}

FieldDef fixed(const QString& name, FieldType type, const QString& label = {}) {
    qint32 size = 4;
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Boolean:
        size = 2;
        break;
    case FieldType::DateTime:
        size = 8;
        break;
    default:
        break;
    }
    return {name, qint16(type), size, label};
}

} // namespace

QList<FieldDef> jobFields() {
    return {
        text(u"TANIM"_s, 50, u"Tanım"_s),
        text(u"ACIKLAMA"_s, 255, u"Açıklama"_s),
        text(u"RAPORYOLU"_s, 5000, u"Raporyolu"_s),
        fixed(u"ZAMAN"_s, FieldType::SmallInt, u"Zaman"_s),
        fixed(u"BASLANGIC"_s, FieldType::Date, u"Başlangıç"_s),
        fixed(u"BITIS"_s, FieldType::Date, u"Bitiş"_s),
        fixed(u"SAAT1"_s, FieldType::Time, u"Saat 1"_s),
        fixed(u"SAAT2"_s, FieldType::Time, u"Saat 2"_s),
        fixed(u"SAAT3"_s, FieldType::Time, u"Saat 3"_s),
        fixed(u"AKTIF_PASIF"_s, FieldType::Boolean, u"Etkin"_s),
        text(u"GUNLER"_s, 15, u"Günler"_s),
        fixed(u"SONSUZ"_s, FieldType::Boolean),
        fixed(u"PAZARTESI"_s, FieldType::Boolean),
        fixed(u"SALI"_s, FieldType::Boolean),
        fixed(u"CARSAMBA"_s, FieldType::Boolean),
        fixed(u"PERSEMBE"_s, FieldType::Boolean),
        fixed(u"CUMA"_s, FieldType::Boolean),
        fixed(u"CUMARTESI"_s, FieldType::Boolean),
        fixed(u"PAZAR"_s, FieldType::Boolean),
        fixed(u"AYINGUNU"_s, FieldType::Integer),
        text(u"GONDEREN"_s, 150),
        text(u"ALICILAR"_s, 500),
        fixed(u"DOSYAFORMATI"_s, FieldType::Integer),
        text(u"KONU"_s, 150),
        fixed(u"SON_GERCEKLESME"_s, FieldType::DateTime),
        text(u"GONDERENADI"_s, 100),
        text(u"CC"_s, 500),
        text(u"BCC"_s, 500),
        // Added later: older builds skip fields they do not know, so these go last.
        text(u"KIMLIK"_s, kIdentityLength),
    };
}

qint32 jobFieldSize(QStringView name) {
    for (const FieldDef& def : jobFields())
        if (def.name == name) return def.size;
    return 0;
}

QList<FieldDef> historyFields() {
    return {
        fixed(u"RAPORID"_s, FieldType::Integer),
        fixed(u"SONHAREKET"_s, FieldType::DateTime),
        text(u"RAPORADI"_s, 250),
        // Added later, after the fields older builds know: the outcome of the attempt, the
        // job's stable identity and the kind of send. Rows written before have them null,
        // which reads as a delivered send.
        fixed(u"DURUM"_s, FieldType::SmallInt),
        text(u"MESAJ"_s, kMessageLength),
        text(u"KIMLIK"_s, kIdentityLength),
        fixed(u"TUR"_s, FieldType::SmallInt),
        // The slot a scheduled attempt served, whether it repeats an attempt whose outcome is
        // unknown, and the run that owns an attempt still under way.
        fixed(u"DILIM"_s, FieldType::DateTime),
        fixed(u"TEKRAR"_s, FieldType::Boolean),
        text(u"ISLEM"_s, kAttemptTokenLength),
    };
}

} // namespace varnelo::store
