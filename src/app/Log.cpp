#include "app/Log.h"

#include <cstdio>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace varnelo::app {

Q_LOGGING_CATEGORY(lcSend, "varnelo.send", QtInfoMsg)
Q_LOGGING_CATEGORY(lcScheduler, "varnelo.scheduler", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "varnelo.store", QtInfoMsg)

namespace {

QFile* g_logFile = nullptr;
QtMessageHandler g_previous = nullptr;
QMutex g_logMutex;

const char* levelText(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void writeToFile(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        const QMutexLocker lock(&g_logMutex);
        if (g_logFile) {
            const QByteArray line =
                QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + levelText(type) +
                ' ' + (context.category ? context.category : "default") + ": " + message.toUtf8() + '\n';
            g_logFile->write(line);
            g_logFile->flush();
        }
    }
    if (g_previous) g_previous(type, context, message);
}

} // namespace

QString defaultLogFilePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + u"/.local/state"_s;
    return state + u"/varnelo/varnelo.log"_s;
}

bool installLogFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcStore).noquote() << "Cannot open the log file" << path << file->errorString();
        return false;
    }
    const QMutexLocker lock(&g_logMutex);
    delete g_logFile;
    g_logFile = file.release();
    if (!g_previous) g_previous = qInstallMessageHandler(writeToFile);
    return true;
}

} // namespace varnelo::app
