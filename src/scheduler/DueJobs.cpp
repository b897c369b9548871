#include "scheduler/DueJobs.h"

#include "common/Error.h"

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::scheduler {

namespace {

const QString kSection = u"LastEvents"_s;

class ControlsDisabled {
public:
    explicit ControlsDisabled(MemTable& table) : m_table(table) { m_table.DisableControls(); }
    ~ControlsDisabled() { m_table.EnableControls(); }

private:
    MemTable& m_table;
};

bool flag(MemTable& t, QStringView name) {
    return t.FieldByName(name).asBoolean();
}

// A null date reads as 30.12.1899, which no gate would ever stop at.
std::optional<QDate> dateOf(MemTable& t, QStringView name) {
    const store::Field f = t.FieldByName(name);
    if (f.isNull()) return std::nullopt;
    return f.asDateTime().date();
}

} // namespace

DueJobs::DueJobs(app::Shell& shell, SendJob sendJob, QObject* parent)
    : QObject(parent), m_shell(shell), m_sendJob(std::move(sendJob)) {
    m_timer.setObjectName(u"Timer1"_s);
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, &DueJobs::Timer1Timer);
    m_timer.start();
}

QDateTime DueJobs::defaultMark() {
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0));
}

void DueJobs::Timer1Timer() {
    // A send can open a box whose event loop delivers the next tick; that tick is skipped.
    if (m_running) return;
    try {
        CheckDueJobs();
    } catch (const Error& e) {
        m_shell.showError(e.message());
    } catch (const std::exception& e) {
        m_shell.showError(QString::fromLocal8Bit(e.what()));
    }
}

void DueJobs::CheckDueJobs() {
    if (m_running) return;
    m_running = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_running};

    refillSnapshot();
    walk(m_shell.clock().now(), [this](const DueSlot&) {
        m_sendJob(m_shell.QRec());
        MarkJobSent();
    });
}

QList<DueSlot> DueJobs::preview(const QDateTime& at) {
    QList<DueSlot> due;
    refillSnapshot();
    walk(at, [&due](const DueSlot& slot) { due.append(slot); });
    return due;
}

void DueJobs::refillSnapshot() {
    MemTable& snapshot = m_shell.QRec();
    snapshot.Close();
    snapshot.Open();
    MemTable& jobs = m_shell.TRec();
    const ControlsDisabled quiet(jobs);
    // The copy leaves the job table's current and pending row as they are, so the dialog's row
    // is neither posted nor cancelled by a pass.
    snapshot.LoadFromDataSet(jobs);
}

void DueJobs::walk(const QDateTime& now, const std::function<void(const DueSlot&)>& onDue) {
    MemTable& snapshot = m_shell.QRec();
    for (snapshot.First(); !snapshot.Eof(); snapshot.Next()) {
        if (const std::optional<DueSlot> slot = evaluate(snapshot, now)) onDue(*slot);
    }
}

std::optional<DueSlot> DueJobs::evaluate(MemTable& job, const QDateTime& now) const {
    const QDate today = now.date();
    if (!flag(job, u"AKTIF_PASIF")) return std::nullopt;
    if (flag(job, u"SONSUZ")) {
        if (const auto end = dateOf(job, u"BITIS"); end && today > *end) return std::nullopt;
    }
    if (const auto start = dateOf(job, u"BASLANGIC"); start && today < *start) return std::nullopt;

    switch (job.FieldByName(u"ZAMAN").asInteger()) {
    case 0: { // daily, on the chosen weekdays; none chosen means every day
        if (!IsTodaySelected(job, today)) {
            for (QStringView day :
                 {u"PAZARTESI", u"SALI", u"CARSAMBA", u"PERSEMBE", u"CUMA", u"CUMARTESI", u"PAZAR"})
                if (flag(job, day)) return std::nullopt;
        }
        break;
    }
    case 1: { // monthly, on that day or the month's last day when the month is shorter
        const qint64 day = job.FieldByName(u"AYINGUNU").asInteger();
        if (day < 1 || today.day() != std::min<qint64>(day, today.daysInMonth())) return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }

    const QString key = QString::number(job.recId());
    const QDateTime mark = m_shell.ReadDateTimeFromIni(kSection, key, defaultMark());
    for (QStringView slotName : {u"SAAT1", u"SAAT2", u"SAAT3"}) {
        const QTime t = job.FieldByName(slotName).asDateTime().time();
        const QDateTime due(today, QTime(t.hour(), t.minute()));
        if (due.time() == QTime(0, 0)) // an empty slot reads as 00:00: unset
            continue;
        if (mark < due && now >= due)
            return DueSlot{job.recId(), job.FieldByName(u"TANIM").asString(), slotName.toString(), due, mark};
    }
    return std::nullopt;
}

bool DueJobs::IsTodaySelected(MemTable& snapshot, const QDate& today) {
    static const QStringView days[] = {u"PAZARTESI", u"SALI",      u"CARSAMBA", u"PERSEMBE",
                                       u"CUMA",      u"CUMARTESI", u"PAZAR"};
    return flag(snapshot, days[today.dayOfWeek() - 1]);
}

void DueJobs::MarkJobSent() {
    MemTable& snapshot = m_shell.QRec();
    const QDateTime moment = m_shell.clock().now();
    m_shell.WriteDateTimeToIni(kSection, QString::number(snapshot.recId()), moment);
    m_shell.AppendSendHistory(snapshot);
}

} // namespace varnelo::scheduler
