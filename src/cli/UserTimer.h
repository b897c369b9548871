// The systemd user timer that runs `varneloctl run-due` every two minutes: its two unit files in
// the user's unit folder and the systemctl calls around them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace varnelo::cli {

class UserTimer {
public:
    static inline const QString kTimerUnit = QStringLiteral("varnelo-run-due.timer");
    static inline const QString kServiceUnit = QStringLiteral("varnelo-run-due.service");

    // unitDir: where the units go; systemctl: the program, looked up on PATH when not a path.
    explicit UserTimer(QString unitDir = defaultUnitDir(), QString systemctl = QStringLiteral("systemctl"));

    // $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user: the folder systemd reads first.
    static QString defaultUnitDir();
    // The service unit that runs `varneloctl run-due`, with --dir when dir is not empty; both
    // paths absolute.
    static QString serviceText(const QString& varneloctl, const QString& dir);
    static QString timerText();
    // One word of a command line in a unit file, read back by systemd exactly as given: quoted
    // when it holds blanks, quotes or backslashes, with systemd's specifier and variable signs
    // doubled (systemd.syntax(7), systemd.service(5) "Command lines").
    static QString execWord(const QString& word);

    QString servicePath() const;
    QString timerPath() const;
    // Whether the file is one that enable wrote.
    static bool isOurs(const QString& path);

    // Writes both units (refusing to replace files it did not write), reloads the user's systemd
    // and enables and starts the timer. Raises Error on any failure, systemctl's own words in it.
    void enable(const QString& varneloctl, const QString& dir) const;
    // Stops and disables the timer, then removes the units enable wrote; returns their paths.
    QStringList disable() const;
    // What systemctl says of the timer: its status, then its line of the timer list.
    QString status() const;

private:
    QString systemctl(const QStringList& arguments, const QList<int>& answers = {0}) const;

    QString m_unitDir;
    QString m_systemctl;
};

} // namespace varnelo::cli
