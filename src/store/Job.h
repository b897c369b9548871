// A job row as one typed value: what the scheduler, the mail send, the job commands, the job
// dialog and varneloctl read from the job table (or the scheduler's snapshot) and write into it.
// The field names of the job table appear here and in Tables.cpp only.
#pragma once

#include "store/MemTable.h"

#include <array>
#include <optional>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

namespace varnelo::store {

// ZAMAN; the codes are fixed by the files. Other codes may be stored: the scheduler never
// sends them and the dialog checks no period for them.
enum class ScheduleKind : qint16 { Daily = 0, Monthly = 1 };

// DOSYAFORMATI; the codes are fixed by the files. Any code but the two attachments mails the
// report as the HTML body.
enum class DeliveryForm : qint32 { PdfAttachment = 0, XlsAttachment = 1, HtmlBody = 2 };

struct Job {
    qint32 recId = 0;     // the row's record id; never written
    QString name;         // TANIM
    QString description;  // ACIKLAMA
    QString templatePath; // RAPORYOLU; several paths are separated by ';'
    // ZAMAN; null (a row no dialog has saved) is sent as a daily job but shows no period.
    std::optional<ScheduleKind> schedule;
    std::optional<QDate> startDate; // BASLANGIC; null: no first day
    std::optional<QDate> endDate;   // BITIS; applies only with hasEndDate
    // SAAT1..SAAT3; null (or a stored value that is no time of day) is an invalid QTime.
    // See timeOfSlot for how the slots are used.
    std::array<QTime, 3> times;
    bool active = false;            // AKTIF_PASIF
    QString days;                   // GUNLER; kept as stored, not used
    bool hasEndDate = false;        // SONSUZ: the end date applies
    std::array<bool, 7> weekdays{}; // PAZARTESI..PAZAR, Monday first
    std::optional<int> dayOfMonth;  // AYINGUNU; null: a monthly job that never falls due
    QString senderAddress;          // GONDEREN
    QString recipients;             // ALICILAR
    // DOSYAFORMATI; null is sent as a PDF attachment but shows no choice in the dialog.
    std::optional<DeliveryForm> deliveryForm;
    QString subject;    // KONU
    QDateTime lastRun;  // SON_GERCEKLESME; invalid for null
    QString senderName; // GONDERENADI
    QString cc;         // CC
    QString bcc;        // BCC
    QString identity;   // KIMLIK; survives deletes and restarts, unlike the record id

    // A slot as the scheduler and the dialog see it: an unset slot reads as 00:00, and 00:00
    // (to the minute) is an unused slot.
    QTime timeOfSlot(int slot) const {
        return times[size_t(slot)].isValid() ? times[size_t(slot)] : QTime(0, 0);
    }
    // The weekday flag for that day (Qt's dayOfWeek: 1 Monday .. 7 Sunday).
    bool sendsOnWeekday(int dayOfWeek) const { return weekdays[size_t(dayOfWeek - 1)]; }

    bool operator==(const Job&) const = default;
};

// The job in the current row of a table built on jobFields() (the pending row while one is
// pending). Raises "Field '%s' not found" for a table of other fields.
Job readJob(const MemTable& table);
// The template paths of a report field (RAPORYOLU): separated by ';', blanks around each ignored.
QStringList templatePaths(const QString& field);

// The job in a posted row, by position, without making it current.
Job readJobAt(const MemTable& table, int row);

// Writes into the pending row the members that differ from what readJob gives for it, so that
// a value the Job cannot tell apart from another (a null flag and false, a null text and an
// empty one) stays as stored when the member is left alone. Raises "Dataset not in edit or
// insert mode" without a pending row.
void writeJob(MemTable& table, const Job& job);

// The characters (code points) of text that the tables' single-byte code page cannot hold (a
// save would turn them into "?"), each once, in the order they first appear.
QStringList unstorableCharacters(QStringView text);

} // namespace varnelo::store
