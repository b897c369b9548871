// Settings file reader and writer on arbitrary bytes, and the date-time reader on arbitrary text.
#include "app/DateTimeText.h"
#include "app/IniFile.h"
#include "common/Error.h"

#include <cstdint>
#include <cstdlib>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using varnelo::app::DateTimeText;
using varnelo::app::IniFile;

namespace {

// Memory-backed when possible: every write syncs to disk.
QTemporaryDir& workDir() {
    static QTemporaryDir dir(QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/ini_fuzz-XXXXXX"_s
                                                          : QDir::tempPath() + u"/ini_fuzz-XXXXXX"_s);
    return dir;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder d(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString s = d.decode(bytes);
    return !d.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString source = workDir().filePath(u"in.ini"_s);
    const QString copy = workDir().filePath(u"out.ini"_s);
    if (!writeFile(source, bytes) || !writeFile(copy, bytes)) abort();

    const IniFile in(source);
    const QString host = in.readString(u"MailSettings", u"Host");
    in.readString(u"mailsettings", u"PORT");
    in.readString(u"LastEvents", u"12", true);
    in.readString(u"DB", u"ConStr");
    in.readString(u"", u"");

    const IniFile out(copy);
    try {
        out.writeString(u"MailSettings", u"Port", u"587"_s);
    } catch (const varnelo::Error&) {
        abort(); // the file is ours and writable
    }
    if (out.readString(u"MailSettings", u"Port") != u"587"_s) abort();
    // In a UTF-8 file (which stays UTF-8) writing one key leaves the others as they read.
    if (isValidUtf8(bytes) && out.readString(u"MailSettings", u"Host") != host) abort();

    const QString text = QString::fromUtf8(bytes);
    for (const DateTimeText& dt : {DateTimeText::turkish(), DateTimeText(u"M/d/yyyy"_s, u"h:mm:ss AP"_s)}) {
        if (const auto value = dt.parse(text)) {
            // Whatever reads as a moment writes back as text that reads as the same moment.
            const auto again = dt.parse(dt.format(*value));
            if (!again || *again != *value) abort();
        }
        dt.parseLenient(text);
    }
    return 0;
}
