// The job table as `varneloctl jobs` prints it: one line per job in words, as the window's list
// shows it, fitted to a terminal's width.
#pragma once

#include "app/Shell.h"

#include <QDateTime>
#include <QString>

namespace varnelo::store {
class MemTable;
}

namespace varnelo::cli {

// A job is named on the command line by its identity (KIMLIK), which stays with it through
// copies, deletes and imports; the record id is only its place in the file. The short form is
// the identity's first group, which `jobs`, `due` and `run-due` print.
QString shortIdentity(const QString& identity);
// Whether the text reads as an identity or the start of one: at least four of its characters,
// hexadecimal digits and hyphens, with or without the braces.
bool looksLikeIdentity(const QString& key);
// The one identity of `identities` the key starts (letter case and braces ignored); empty when
// none does. Raises Error naming the candidates when several do.
QString matchIdentity(const QString& key, const QStringList& identities);
// The row of the job the key names: an identity (or the start of one), else a job's exact name.
// Raises Error when no job or several jobs fit.
int jobRowOf(const store::MemTable& jobs, const QString& key);

// Name, schedule, form, recipients, active and next send, each line at most `width` characters:
// the name, the schedule and the recipients give up characters (ending in "…") when needed.
QString jobListText(app::Shell& shell, const QDateTime& now, int width = 100);

} // namespace varnelo::cli
