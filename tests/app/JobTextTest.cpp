// A job's schedule in words, as the job list and varneloctl show it.
#include "app/JobText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using store::DeliveryForm;
using store::ScheduleKind;

namespace {

store::Job job(std::optional<ScheduleKind> kind, std::array<QTime, 3> times, QList<int> weekdays = {},
               std::optional<int> dayOfMonth = 1) {
    store::Job j;
    j.schedule = kind;
    j.times = times;
    for (int d : weekdays)
        j.weekdays[size_t(d - 1)] = true;
    j.dayOfMonth = dayOfMonth;
    return j;
}

TEST(JobText, ScheduleSummary) {
    const QTime none;
    const struct {
        const char* what;
        store::Job job;
        QString text;
    } cases[] = {
        {"chosen weekdays", job(ScheduleKind::Daily, {QTime(8, 30), QTime(17, 0), none}, {1, 3, 5}),
         u"Pzt, Çar, Cum 08:30 · 17:00"_s},
        {"slots in time order", job(ScheduleKind::Daily, {QTime(17, 0), none, QTime(8, 30)}, {7, 6}),
         u"Cmt, Paz 08:30 · 17:00"_s},
        {"no weekday", job(ScheduleKind::Daily, {QTime(8, 30), none, none}), u"Her gün 08:30"_s},
        {"all seven weekdays", job(ScheduleKind::Daily, {QTime(8, 30), none, none}, {1, 2, 3, 4, 5, 6, 7}),
         u"Her gün 08:30"_s},
        {"a row no dialog saved reads daily", job(std::nullopt, {QTime(9, 0), none, none}, {2}),
         u"Sal 09:00"_s},
        {"monthly", job(ScheduleKind::Monthly, {QTime(9, 0), none, none}, {1}, 15), u"Her ayın 15'i 09:00"_s},
        {"monthly on the 31st", job(ScheduleKind::Monthly, {QTime(9, 0), QTime(18, 0), none}, {}, 31),
         u"Her ayın 31'i 09:00 · 18:00"_s},
        {"monthly without a day", job(ScheduleKind::Monthly, {QTime(9, 0), none, none}, {}, std::nullopt),
         u"Aylık 09:00"_s},
        {"unused and repeated slots", job(ScheduleKind::Daily, {QTime(0, 0), QTime(7, 5), QTime(7, 5)}),
         u"Her gün 07:05"_s},
        {"seconds shown only where set",
         job(ScheduleKind::Daily, {QTime(7, 5, 30), QTime(0, 0, 40), QTime(9, 0)}),
         u"Her gün 07:05:30 · 09:00"_s},
        {"no slot", job(ScheduleKind::Daily, {none, none, none}, {1}), u"Pzt"_s},
        {"unknown period", job(ScheduleKind(7), {QTime(9, 0), none, none}), u"09:00"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::scheduleSummary(c.job), c.text) << c.what;
}

TEST(JobText, DayOfMonthSuffixFollowsTheSpokenNumber) {
    const QStringList expected{
        u"1'i"_s,   u"2'si"_s,  u"3'ü"_s,   u"4'ü"_s,   u"5'i"_s,  u"6'sı"_s,  u"7'si"_s, u"8'i"_s,
        u"9'u"_s,   u"10'u"_s,  u"11'i"_s,  u"12'si"_s, u"13'ü"_s, u"14'ü"_s,  u"15'i"_s, u"16'sı"_s,
        u"17'si"_s, u"18'i"_s,  u"19'u"_s,  u"20'si"_s, u"21'i"_s, u"22'si"_s, u"23'ü"_s, u"24'ü"_s,
        u"25'i"_s,  u"26'sı"_s, u"27'si"_s, u"28'i"_s,  u"29'u"_s, u"30'u"_s,  u"31'i"_s};
    QStringList texts;
    for (int day = 1; day <= 31; ++day)
        texts << app::dayOfMonthText(day);
    EXPECT_EQ(texts, expected);
}

TEST(JobText, DeliveryFormAsTheSendTreatsIt) {
    store::Job j;
    EXPECT_EQ(app::deliveryFormText(j), u"PDF"_s) << "null is sent as a PDF attachment";
    const std::pair<DeliveryForm, QString> cases[] = {{DeliveryForm::PdfAttachment, u"PDF"_s},
                                                      {DeliveryForm::XlsAttachment, u"Excel"_s},
                                                      {DeliveryForm::HtmlBody, u"HTML"_s},
                                                      {DeliveryForm(9), u"HTML"_s}};
    for (const auto& [form, text] : cases) {
        j.deliveryForm = form;
        EXPECT_EQ(app::deliveryFormText(j), text) << int(form);
    }
}

} // namespace
