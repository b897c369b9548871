#include "app/JobCommands.h"

#include "common/Error.h"
#include "store/Tables.h"

using namespace Qt::StringLiterals;
using varnelo::store::FieldType;
using varnelo::store::MemTable;

namespace varnelo::app {

const QString JobCommands::kDeleteQuestion = u"Görevi silmek istediğinizden emin misiniz?"_s;
const QString JobCommands::kSendQuestion = u"Seçili rapor şimdi email olarak gönderilecek; emin misiniz?"_s;
const QString JobCommands::kSendInactiveQuestion =
    u"Seçili rapor etkin değil. Yinede şimdi email olarak gönderilsin mi?"_s;
const QString JobCommands::kSendAllQuestion =
    u"Listedeki etkin tüm raporlar şimdi email olarak gönderilecek; emin misiniz?"_s;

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
    MemTable& jobs = m_shell.TRec();
    if (confirmed)
        jobs.Post(); // saves "DB.dat"
    else
        jobs.Cancel();
}

void JobCommands::ANewJob() {
    m_shell.TRec().Append();
    runEditDialog();
}

void JobCommands::AEditJob() {
    m_shell.TRec().Edit();
    runEditDialog();
}

void JobCommands::ACopyJob() {
    MemTable& jobs = m_shell.TRec();
    const int fieldCount = std::min<int>(static_cast<int>(jobs.fields().size()), 256);
    QList<QVariant> saved;
    for (int i = 0; i < fieldCount; ++i)
        saved.append(jobs.hasCurrentRow() ? jobs.field(i).value() : QVariant());

    jobs.Insert(); // the insert defaults fill the new row first
    for (int i = 0; i < fieldCount; ++i) {
        const store::FieldDef& def = jobs.fields().at(i);
        const QString upper = def.name.toUpper();
        // Identities and 32-bit integers are left to the defaults, as the copy always did: a copy
        // keeps day of month 1 and has no delivery format until one is picked.
        if (!saved.at(i).isValid() || def.name == u"ID"_s || upper.contains(u"OTOID"_s) ||
            def.type == qint16(FieldType::AutoInc) || (i == 0 && upper.contains(u"ID"_s)) ||
            def.type == qint16(FieldType::Integer))
            continue;
        jobs.field(i).setValue(saved.at(i));
    }
    runEditDialog();
}

void JobCommands::ADeleteJob() {
    if (!m_shell.prompter().confirm(kDeleteQuestion)) return;
    MemTable& jobs = m_shell.TRec();
    jobs.Delete();
    jobs.SaveToBinaryFile(m_shell.AppPath() + store::kJobFileName);
}

void JobCommands::Action2() {
    MemTable& jobs = m_shell.TRec();
    const bool active = jobs.FieldByName(u"AKTIF_PASIF").asBoolean();
    if (!m_shell.prompter().confirm(active ? kSendQuestion : kSendInactiveQuestion)) return;
    m_shell.SendJob(jobs);
    m_shell.AppendSendHistory(jobs);
}

void JobCommands::Action3() {
    if (!m_shell.prompter().confirm(kSendAllQuestion)) return;
    MemTable& jobs = m_shell.TRec();
    const MemTable::Bookmark current = jobs.GetBookmark();
    struct Return {
        MemTable& jobs;
        MemTable::Bookmark bookmark;
        ~Return() {
            if (jobs.isOpen() && !jobs.isEmpty()) jobs.GotoBookmark(bookmark);
        }
    } back{jobs, current};
    for (jobs.First(); !jobs.Eof(); jobs.Next()) {
        if (jobs.FieldByName(u"AKTIF_PASIF").asBoolean()) m_shell.SendJob(jobs);
    }
}

} // namespace varnelo::app
