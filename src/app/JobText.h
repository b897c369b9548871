// How a job reads in a list: its schedule in one short line and its delivery form; the desktop
// list and varneloctl show the same words.
#pragma once

#include "store/HistoryEntry.h"
#include "store/Job.h"

#include <QString>

namespace varnelo::app {

// "Pzt, Çar, Cum 08:30 · 17:00", "Her gün 08:30", "Her ayın 15'i 09:00": the days, then the used
// slots in time order (HH:mm, HH:mm:ss when a slot has seconds).
QString scheduleSummary(const store::Job& job);
// The day of month with its Turkish suffix: 1'i, 2'si, 3'ü, 6'sı, 9'u, 10'u, 20'si ...
QString dayOfMonthText(int day);
// "PDF", "Excel" or "HTML", as the send treats the stored code.
QString deliveryFormText(const store::Job& job);
// "Gönderildi" or "Gönderilemedi": a send's outcome as the job list and the history show it.
QString historyStatusText(store::HistoryStatus status);
// How a send was started, as the history shows it ("Zamanlanmış", "Şimdi Gönder", ...).
QString historyKindText(store::SendKind kind);

} // namespace varnelo::app
