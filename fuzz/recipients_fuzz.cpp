// Fuzzes the address-list reader: no CR or LF ever comes out of it, every entry has a trimmed
// address, and a NUL that comes out is refused by the header check that runs before any session.
#include "common/Error.h"
#include "mailing/MimeMessage.h"
#include "mailing/Recipients.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace varnelo::mailing;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const qsizetype length = qsizetype(size - 1);
    // UTF-16 input also reaches lone surrogates, which UTF-8 decoding never gives.
    const QString input = data[0] & 1 ? QString(reinterpret_cast<const QChar*>(text), length / 2)
                                      : QString::fromUtf8(text, length);
    const QList<MailAddress> entries = parseAddressList(input);

    bool nul = false;
    for (const MailAddress& e : entries) {
        for (const QString* s : {&e.address, &e.displayName}) {
            check(!s->contains(u'\r') && !s->contains(u'\n'));
            nul = nul || s->contains(QChar(0));
        }
        check(!e.address.isEmpty() && e.address == e.address.trimmed());
    }
    MimeMessage message;
    message.to = entries;
    bool refused = false;
    try {
        message.checkHeaderTexts();
    } catch (const varnelo::Error&) {
        refused = true;
    }
    check(refused == nul);
    return 0;
}
