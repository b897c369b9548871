// Reading and writing a job row and a history row by their fields' names.
#include "store/Job.h"

#include "common/Error.h"
#include "store/HistoryEntry.h"
#include "store/TableImage.h"

using namespace Qt::StringLiterals;

namespace varnelo::store {

namespace {

// The position in each array is the index into Job::times and Job::weekdays, so the order must
// match theirs: times[1] is SAAT2 and weekdays[0] is PAZARTESI. The loops below run to the size of
// the Job's arrays, so a name has to exist here for each element there.
const QStringView kTimeFields[] = {u"SAAT1", u"SAAT2", u"SAAT3"};
const QStringView kWeekdayFields[] = {u"PAZARTESI", u"SALI",      u"CARSAMBA", u"PERSEMBE",
                                      u"CUMA",      u"CUMARTESI", u"PAZAR"};

// A row's values by field name: the current row's through Field (whose reads leave the table as
// it is), a posted row's by position.
struct RowValues {
    const MemTable& table;
    int row; // -1: the current (or pending) row

    QVariant operator()(QStringView name) const {
        // MemTable::field() is not const because a Field can also write; only value() is called on
        // it here. An unknown name raises from field() itself.
        if (row < 0) return const_cast<MemTable&>(table).field(name).value();
        const int index = table.fieldIndex(name);
        // valueAt() answers an index of -1 with a null value, so without this check a table of
        // other fields would read as a row of defaults instead of failing.
        if (index < 0) throw Error(u"Field '%1' not found"_s.arg(name));
        return table.valueAt(row, index);
    }
    qint32 recId() const { return row < 0 ? table.recId() : table.recIdAt(row); }
};

// The conversions are those of Field's reads for the job table's field types: null reads as
// "", false, 0.
QString textOf(const QVariant& v) {
    return v.toString();
}

// Null stays apart from a date: an empty optional makes writeJob store null again.
std::optional<QDate> dateOf(const QVariant& v) {
    if (!v.isValid()) return std::nullopt;
    return v.toDate();
}

// Only a variant that holds a QTime counts. toTime() alone would also take the time part of a
// QDateTime or parse a string; null and other types give the invalid QTime of an unset slot.
QTime timeOf(const QVariant& v) {
    return v.typeId() == QMetaType::QTime ? v.toTime() : QTime();
}

// Null stays apart from code 0, and the cast checks nothing: a stored ZAMAN of 5 comes back as
// ScheduleKind(5), not as an error or a default.
template <typename T> std::optional<T> codeOf(const QVariant& v) {
    if (!v.isValid()) return std::nullopt;
    return T(v.toLongLong());
}

// One body serves the current row and the posted ones; value decides where a field is read from. A
// missing field raises out of the lookup, so no half-read job is returned.
Job jobFrom(const RowValues& value) {
    auto text = [&](QStringView name) { return textOf(value(name)); };
    auto flag = [&](QStringView name) { return value(name).toBool(); };
    Job job;
    job.recId = value.recId();
    job.name = text(u"TANIM");
    job.description = text(u"ACIKLAMA");
    job.templatePath = text(u"RAPORYOLU");
    job.schedule = codeOf<ScheduleKind>(value(u"ZAMAN"));
    job.startDate = dateOf(value(u"BASLANGIC"));
    job.endDate = dateOf(value(u"BITIS"));
    for (size_t i = 0; i < job.times.size(); ++i)
        job.times[i] = timeOf(value(kTimeFields[i]));
    job.active = flag(u"AKTIF_PASIF");
    job.days = text(u"GUNLER");
    // endDate is read whatever this flag holds, so a date that does not apply now is still carried
    // in the Job.
    job.hasEndDate = flag(u"SONSUZ");
    for (size_t i = 0; i < job.weekdays.size(); ++i)
        job.weekdays[i] = flag(kWeekdayFields[i]);
    job.dayOfMonth = codeOf<int>(value(u"AYINGUNU"));
    job.senderAddress = text(u"GONDEREN");
    job.recipients = text(u"ALICILAR");
    job.deliveryForm = codeOf<DeliveryForm>(value(u"DOSYAFORMATI"));
    job.subject = text(u"KONU");
    job.lastRun = value(u"SON_GERCEKLESME").toDateTime();
    job.senderName = text(u"GONDERENADI");
    job.cc = text(u"CC");
    job.bcc = text(u"BCC");
    job.identity = text(u"KIMLIK");
    return job;
}

} // namespace

Job readJob(const MemTable& table) {
    return jobFrom(RowValues{table, -1});
}

// A position past the last row raises nothing: the job then has record id 0 and all its fields
// read as null. A negative one reads the current row instead, so row should lie within 0 and
// recordCount() - 1.
Job readJobAt(const MemTable& table, int row) {
    return jobFrom(RowValues{table, row});
}

// Fields are reached only through the setters below, so a job equal to the stored one writes
// nothing and does not mark the pending row as modified.
void writeJob(MemTable& table, const Job& job) {
    const Job stored = readJob(table);
    auto field = [&](QStringView name) { return table.field(name); };
    auto text = [&](QStringView name, const QString& now, const QString& before) {
        if (now != before) field(name).setString(now);
    };
    auto flag = [&](QStringView name, bool now, bool before) {
        if (now != before) field(name).setBoolean(now);
    };
    auto date = [&](QStringView name, const std::optional<QDate>& now, const std::optional<QDate>& before) {
        if (now != before) field(name).setValue(now ? QVariant(*now) : QVariant());
    };
    // Compares optionals, so null and 0 differ: choosing Daily for a row whose ZAMAN is null
    // writes 0. The generic parameters let one lambda take both enums and the plain int.
    auto code = [&](QStringView name, auto now, auto before) {
        if (now != before) field(name).setValue(now ? QVariant(qint64(*now)) : QVariant());
    };
    text(u"TANIM", job.name, stored.name);
    text(u"ACIKLAMA", job.description, stored.description);
    text(u"RAPORYOLU", job.templatePath, stored.templatePath);
    code(u"ZAMAN", job.schedule, stored.schedule);
    date(u"BASLANGIC", job.startDate, stored.startDate);
    date(u"BITIS", job.endDate, stored.endDate);
    // An invalid QTime and 00:00 are different values here, though timeOfSlot gives 00:00 for
    // both: setting a null slot to 00:00 stores a time, and making it invalid again stores null.
    for (size_t i = 0; i < job.times.size(); ++i)
        if (job.times[i] != stored.times[i])
            field(kTimeFields[i]).setValue(job.times[i].isValid() ? QVariant(job.times[i]) : QVariant());
    flag(u"AKTIF_PASIF", job.active, stored.active);
    text(u"GUNLER", job.days, stored.days);
    flag(u"SONSUZ", job.hasEndDate, stored.hasEndDate);
    for (size_t i = 0; i < job.weekdays.size(); ++i)
        flag(kWeekdayFields[i], job.weekdays[i], stored.weekdays[i]);
    code(u"AYINGUNU", job.dayOfMonth, stored.dayOfMonth);
    text(u"GONDEREN", job.senderAddress, stored.senderAddress);
    text(u"ALICILAR", job.recipients, stored.recipients);
    code(u"DOSYAFORMATI", job.deliveryForm, stored.deliveryForm);
    text(u"KONU", job.subject, stored.subject);
    if (job.lastRun != stored.lastRun)
        field(u"SON_GERCEKLESME").setValue(job.lastRun.isValid() ? QVariant(job.lastRun) : QVariant());
    text(u"GONDERENADI", job.senderName, stored.senderName);
    text(u"CC", job.cc, stored.cc);
    text(u"BCC", job.bcc, stored.bcc);
    text(u"KIMLIK", job.identity, stored.identity);
}

HistoryEntry readHistoryEntry(const MemTable& table) {
    return readHistoryEntryAt(table, -1);
}

HistoryEntry readHistoryEntryAt(const MemTable& table, int row) {
    const RowValues value{table, row};
    HistoryEntry entry;
    entry.jobRecId = qint32(value(u"RAPORID").toLongLong());
    entry.moment = value(u"SONHAREKET").toDateTime();
    entry.jobName = textOf(value(u"RAPORADI"));
    entry.status = codeOf<HistoryStatus>(value(u"DURUM")).value_or(HistoryStatus::Delivered);
    entry.message = textOf(value(u"MESAJ"));
    entry.jobIdentity = textOf(value(u"KIMLIK"));
    entry.kind = codeOf<SendKind>(value(u"TUR"));
    entry.slot = value(u"DILIM").toDateTime();
    entry.repeat = value(u"TEKRAR").toBool();
    entry.attempt = textOf(value(u"ISLEM"));
    return entry;
}

// Nothing is compared, unlike in writeJob: each field is set or cleared, so an entry written over
// an edited row leaves no old value behind. An outcome with an empty attempt, for example, also
// removes the ISLEM of the attempt it replaces.
void writeHistoryEntry(MemTable& table, const HistoryEntry& entry) {
    table.field(u"RAPORID").setInteger(entry.jobRecId);
    table.field(u"SONHAREKET").setDateTime(entry.moment);
    table.field(u"RAPORADI").setString(entry.jobName);
    table.field(u"DURUM").setInteger(int(entry.status));
    table.field(u"MESAJ").setString(entry.message);
    if (entry.jobIdentity.isEmpty())
        table.field(u"KIMLIK").clear();
    else
        table.field(u"KIMLIK").setString(entry.jobIdentity);
    if (entry.kind)
        table.field(u"TUR").setInteger(int(*entry.kind));
    else
        table.field(u"TUR").clear();
    if (entry.slot.isValid())
        table.field(u"DILIM").setDateTime(entry.slot);
    else
        table.field(u"DILIM").clear();
    // False is stored as null, which reads back as false.
    if (entry.repeat)
        table.field(u"TEKRAR").setBoolean(true);
    else
        table.field(u"TEKRAR").clear();
    if (entry.attempt.isEmpty())
        table.field(u"ISLEM").clear();
    else
        table.field(u"ISLEM").setString(entry.attempt);
}

QStringList templatePaths(const QString& field) {
    QStringList paths;
    // Order and duplicates are kept, empty parts are dropped: "a.x; ;b.x;" gives "a.x" and "b.x".
    for (const QString& part : field.split(u';'))
        if (!part.trimmed().isEmpty()) paths << part.trimmed();
    return paths;
}

QStringList unstorableCharacters(QStringView text) {
    QStringList found;
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate is taken together with the unit after it, so a character beyond U+FFFF
        // is tested and reported as one. At the end of the text it stands alone, which keeps the
        // step inside the text.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, length).toString();
        i += length;
        const QByteArray bytes = image::toAnsi(ch);
        // A round trip also catches the code page's best-fit stand-ins, not only the "?".
        if (image::fromAnsi(bytes.constData(), bytes.size()) != ch && !found.contains(ch)) found << ch;
    }
    return found;
}

} // namespace varnelo::store
