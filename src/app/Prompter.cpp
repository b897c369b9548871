#include "app/Prompter.h"

using namespace Qt::StringLiterals;

namespace varnelo::app {

QString errorDisplayText(const QString& message) {
    // Compared by code, as operators have always seen it: letters, digits and '?' get a full stop, while
    // '.', '!' and the other characters below '.' do not.
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

QString engineErrorText(const QStringList& messages) {
    return u"Aşağıdaki hata(lar) oluştu:"_s + u'\n' + messages.join(u'\n');
}

} // namespace varnelo::app
