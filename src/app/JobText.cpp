#include "app/JobText.h"

#include <algorithm>
#include <cstdlib>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace varnelo::app {

QString dayOfMonthText(int day) {
    // The suffix follows the vowel of the number's last spoken word: bir, iki, üç, dört, beş,
    // altı, yedi, sekiz, dokuz; on, yirmi, otuz for the round tens.
    static const char16_t* const kUnits[] = {u"", u"i", u"si", u"ü", u"ü", u"i", u"sı", u"si", u"i", u"u"};
    static const char16_t* const kTens[] = {u"", u"u", u"si", u"u", u"ı", u"si", u"ı", u"i", u"i", u"ı"};
    const int units = std::abs(day) % 10;
    const QString suffix = QString::fromUtf16(units ? kUnits[units] : kTens[std::abs(day) / 10 % 10]);
    return suffix.isEmpty() ? QString::number(day) : QString::number(day) + u'\'' + suffix;
}

QString scheduleSummary(const store::Job& job) {
    static const QString kDayNames[] = {u"Pzt"_s, u"Sal"_s, u"Çar"_s, u"Per"_s, u"Cum"_s, u"Cmt"_s, u"Paz"_s};
    QString days;
    switch (job.schedule.value_or(store::ScheduleKind::Daily)) {
    case store::ScheduleKind::Daily: {
        QStringList chosen;
        for (int d = 0; d < 7; ++d)
            if (job.weekdays[size_t(d)]) chosen << kDayNames[d];
        // No day chosen and all seven are sent alike: every day.
        days = chosen.isEmpty() || chosen.size() == 7 ? u"Her gün"_s : chosen.join(u", "_s);
        break;
    }
    case store::ScheduleKind::Monthly:
        days = job.dayOfMonth && *job.dayOfMonth >= 1 ? u"Her ayın "_s + dayOfMonthText(*job.dayOfMonth)
                                                      : u"Aylık"_s;
        break;
    }

    QList<QTime> times;
    for (int slot = 0; slot < int(job.times.size()); ++slot) {
        const QTime t = job.timeOfSlot(slot);
        if ((t.hour() || t.minute()) && !times.contains(t)) times << t;
    }
    std::sort(times.begin(), times.end());
    QStringList parts;
    if (!days.isEmpty()) parts << days;
    QStringList timeTexts;
    for (const QTime& t : times)
        timeTexts << t.toString(t.second() ? u"HH:mm:ss"_s : u"HH:mm"_s);
    if (!timeTexts.isEmpty()) parts << timeTexts.join(u" · "_s);
    return parts.join(u' ');
}

QString deliveryFormText(const store::Job& job) {
    switch (job.deliveryForm.value_or(store::DeliveryForm::PdfAttachment)) {
    case store::DeliveryForm::PdfAttachment:
        return u"PDF"_s;
    case store::DeliveryForm::XlsAttachment:
        return u"Excel"_s;
    default: // every other code mails the report as the body
        return u"HTML"_s;
    }
}

QString historyStatusText(store::HistoryStatus status) {
    switch (status) {
    case store::HistoryStatus::Delivered:
        break;
    case store::HistoryStatus::Failed:
        return u"Gönderilemedi"_s;
    case store::HistoryStatus::InProgress:
        return u"Gönderiliyor"_s;
    case store::HistoryStatus::Unknown:
        return u"Sonucu bilinmiyor"_s;
    case store::HistoryStatus::GivenUp:
        return u"Vazgeçildi"_s;
    }
    return u"Gönderildi"_s;
}

QString historyKindText(store::SendKind kind) {
    switch (kind) {
    case store::SendKind::Scheduled:
        break;
    case store::SendKind::SendNow:
        return u"Şimdi Gönder"_s;
    case store::SendKind::SendAll:
        return u"Tümünü Gönder"_s;
    case store::SendKind::Command:
        return u"varneloctl"_s;
    case store::SendKind::Test:
        return u"Deneme"_s;
    }
    return u"Zamanlanmış"_s;
}

} // namespace varnelo::app
