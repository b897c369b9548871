// varneloctl run as a process, as a shell or a timer runs it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace varnelo::test {

struct Result {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

inline Result ctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VARNELOCTL), arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace varnelo::test
