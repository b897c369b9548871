#include "cli/SecretInput.h"

#include "common/Error.h"

#include <cerrno>
#include <openssl/crypto.h>
#include <QByteArray>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

// Puts the terminal's echo back however the read ends.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

// Byte by byte, so nothing beyond the line is taken from a terminal.
QByteArray readInput(bool oneLine) {
    QByteArray bytes;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (oneLine && c == '\n') break;
        bytes.append(c);
    }
    return bytes;
}

} // namespace

QString readSecret(const QString& prompt, QTextStream& err) {
    QByteArray bytes;
    if (::isatty(STDIN_FILENO)) {
        err << prompt << Qt::flush;
        const EchoOff quiet;
        bytes = readInput(true);
    } else {
        bytes = readInput(false);
        if (bytes.endsWith('\n')) bytes.chop(1);
    }
    if (bytes.endsWith('\r')) bytes.chop(1);
    QString text = QString::fromUtf8(bytes);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (text.isEmpty())
        throw Error(u"No value was given; `varneloctl settings unset` takes a setting out."_s);
    if (text.contains(u'\n') || text.contains(u'\r'))
        throw Error(u"A setting holds one line; standard input had several."_s);
    return text;
}

} // namespace varnelo::cli
