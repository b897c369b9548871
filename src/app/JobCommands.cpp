#include "app/JobCommands.h"

#include "common/Error.h"
#include "store/Tables.h"

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::app {

const QString JobCommands::kCopySuffix = u" (kopya)"_s;
const QString JobCommands::kDeleteQuestion = u"Görevi silmek istediğinizden emin misiniz?"_s;
const QString JobCommands::kSendQuestion = u"Seçili rapor şimdi email olarak gönderilecek; emin misiniz?"_s;
const QString JobCommands::kSendInactiveQuestion =
    u"Seçili rapor etkin değil. Yinede şimdi email olarak gönderilsin mi?"_s;
const QString JobCommands::kSendAllQuestion =
    u"Listedeki etkin tüm raporlar şimdi email olarak gönderilecek; emin misiniz?"_s;

// The jobs of one send all, by identity as they were listed at its start. Each is looked up
// again before its send: the operator or another program may edit or delete jobs meanwhile.
struct JobCommands::SendAll {
    QList<JobRef> jobs;
    std::optional<Attempt> attempt; // the send under way, as it went out
    int deleted = 0;
    int deactivated = 0;
    QStringList failures;
    QString recordFailure; // why the sends stopped: an attempt could not be recorded
    std::shared_ptr<SendSequence> sequence;
    int skipped() const { return deleted + deactivated; }
};

JobCommands::JobCommands(Shell& shell, JobEditHost& editHost) : m_shell(shell), m_editHost(editHost) {}

JobCommands::~JobCommands() = default;

void JobCommands::execute(const std::function<void()>& command) const {
    try {
        command();
    } catch (const Error& e) {
        m_shell.showError(e.message());
    } catch (const std::exception& e) {
        m_shell.showError(QString::fromLocal8Bit(e.what()));
    }
}

void JobCommands::runEditDialog() {
    const bool confirmed = m_editHost.runJobEditDialog();
    MemTable& jobs = m_shell.jobs();
    if (confirmed)
        jobs.post(); // saves "DB.dat"
    else
        jobs.cancel();
}

void JobCommands::newJob() {
    m_shell.reloadJobsIfChanged();
    m_shell.jobs().append();
    runEditDialog();
}

void JobCommands::editJob() {
    m_shell.reloadJobsIfChanged();
    m_shell.jobs().edit();
    runEditDialog();
}

void JobCommands::copyJob() {
    m_shell.reloadJobsIfChanged();
    MemTable& jobs = m_shell.jobs();
    // Nothing to copy: a new job here would look like a copy of nothing.
    if (!jobs.hasCurrentRow()) return;
    const int fieldCount = std::min<int>(static_cast<int>(jobs.fields().size()), 256);
    QList<QVariant> saved;
    for (int i = 0; i < fieldCount; ++i)
        saved.append(jobs.field(i).value());

    jobs.insert(); // the insert defaults fill the new row first
    // The identity comes fresh from the insert defaults: two jobs sharing one would share
    // their history and their place in the scheduler.
    const QString identity = store::readJob(jobs).identity;
    for (int i = 0; i < fieldCount; ++i)
        jobs.field(i).setValue(saved.at(i));
    store::Job copy = store::readJob(jobs);
    copy.identity = identity;
    // Named so that its dialog and the list tell it from the original, within the field's length.
    const QString suffix = kCopySuffix;
    const qsizetype room = std::max<qsizetype>(0, store::jobFieldSize(u"TANIM") - suffix.size());
    copy.name = copy.name.left(room).trimmed() + suffix;
    store::writeJob(jobs, copy);
    runEditDialog();
}

void JobCommands::deleteJob() {
    if (!m_shell.prompter().confirm(kDeleteQuestion)) return;
    m_shell.deleteJob();
}

void JobCommands::sendNow() {
    MemTable& jobs = m_shell.jobs();
    const bool active = store::readJob(jobs).active;
    if (!m_shell.prompter().confirm(active ? kSendQuestion : kSendInactiveQuestion)) return;
    // The question ran the event loop: the row is read again for the send.
    const store::Job job = store::readJob(jobs);
    if (m_sendingNow.contains(Shell::markKey(Shell::jobRef(job)))) return;
    std::optional<Attempt> attempt;
    execute([&] { attempt = m_shell.beginAttempt(Shell::jobRef(job), SendKind::SendNow); });
    if (!attempt) return; // a send that cannot be recorded does not start
    m_sendingNow.insert(Shell::markKey(attempt->job));
    if (sendsChanged) sendsChanged();
    m_shell.sendJob(
        job, [this, attempt = *attempt](const SendOutcome& outcome) { finishSendNow(attempt, outcome); });
}

bool JobCommands::isCurrentJobSending() const {
    return hasCurrentRow() &&
           m_sendingNow.contains(Shell::markKey(Shell::jobRef(store::readJob(m_shell.jobs()))));
}

void JobCommands::finishSendNow(const Attempt& attempt, const SendOutcome& outcome) {
    m_sendingNow.remove(Shell::markKey(attempt.job));
    if (sendsChanged) sendsChanged();
    execute([&] { m_shell.finishAttempt(attempt, outcome); });
    if (!outcome.delivered)
        m_shell.prompter().showEngineErrors(QStringList{u"\"%1\" gönderilemedi."_s.arg(attempt.job.name)} +
                                            outcome.errors);
}

void JobCommands::sendAllNow() {
    if (m_sendAll) return; // one send all at a time
    if (!m_shell.prompter().confirm(kSendAllQuestion)) return;
    auto run = std::make_shared<SendAll>();
    const MemTable& jobs = m_shell.jobs();
    // Only the active jobs go, in list order.
    for (int row = 0; row < jobs.recordCount(); ++row)
        if (const store::Job job = store::readJobAt(jobs, row); job.active) run->jobs << Shell::jobRef(job);
    m_sendAll = run;
    const int total = static_cast<int>(run->jobs.size());
    SendAll* state = run.get();
    // A stop reaches the sequence through the state; the sequence ends before the state goes.
    run->sequence = SendSequence::create(
        total,
        [this, state, total](int index, SendDone done) {
            const std::optional<store::Job> job = currentJob(state->jobs.at(index));
            if (!job || !job->active) {
                ++(job ? state->deactivated : state->deleted);
                return false;
            }
            if (sendAllProgress)
                sendAllProgress(state->sequence->finishedCount() + state->skipped(), total, job->name);
            try {
                state->attempt = m_shell.beginAttempt(Shell::jobRef(*job), SendKind::SendAll);
            } catch (const Error& e) {
                // The others could not be recorded either: none is sent.
                state->sequence->stop();
                state->recordFailure = job->name + u": "_s + e.message();
                return false;
            }
            m_shell.sendJob(*job, std::move(done));
            return true;
        },
        [this, state](int, const SendOutcome& outcome) {
            const Attempt attempt = *std::exchange(state->attempt, std::nullopt);
            execute([&] { m_shell.finishAttempt(attempt, outcome); });
            if (!outcome.delivered) state->failures << attempt.job.name + u": "_s + outcome.message();
        },
        [this] { endSendAll(); });
    run->sequence->run();
}

std::optional<store::Job> JobCommands::currentJob(const JobRef& ref) {
    m_shell.reloadJobsIfChanged(); // another program may have deleted or changed it
    const MemTable& jobs = m_shell.jobs();
    for (int row = 0; row < jobs.recordCount(); ++row) {
        store::Job job = store::readJobAt(jobs, row);
        // A job without an identity (none saved it yet) is known by its record id.
        if (ref.identity.isEmpty() ? job.identity.isEmpty() && job.recId == ref.recId
                                   : job.identity == ref.identity)
            return job;
    }
    return std::nullopt;
}

void JobCommands::stopSendAll() {
    if (m_sendAll) m_sendAll->sequence->stop();
}

bool JobCommands::isStoppingSendAll() const {
    return m_sendAll && m_sendAll->sequence->isStopped();
}

void JobCommands::endSendAll() {
    const std::shared_ptr<SendAll> run = std::exchange(m_sendAll, nullptr);
    const int total = static_cast<int>(run->jobs.size());
    const int sent = run->sequence->finishedCount();
    const int reached = sent + run->skipped();
    if (sendAllProgress) sendAllProgress(reached, reached, QString());
    QString summary = u"%1 / %2 rapor gönderildi."_s.arg(sent - run->failures.size()).arg(total);
    if (run->deleted > 0) summary += u" %1 rapor silindiği için atlandı."_s.arg(run->deleted);
    if (run->deactivated > 0) summary += u" %1 rapor etkin olmadığı için atlandı."_s.arg(run->deactivated);
    if (run->sequence->isStopped() && reached < total) summary += u" Durduruldu."_s;
    m_shell.setStatusText(summary);
    if (!run->recordFailure.isEmpty())
        run->failures << u"Gönderimler geçmişe kaydedilemediği için durduruldu: "_s + run->recordFailure;
    if (!run->failures.isEmpty())
        m_shell.prompter().showEngineErrors(
            QStringList{u"%1 rapor gönderilemedi:"_s.arg(run->failures.size())} + run->failures);
}

} // namespace varnelo::app
