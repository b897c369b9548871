#include "report/template/Brackets.h"

namespace varnelo::report {

qsizetype closingBracket(QStringView text, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = text.indexOf(c, i + 1);
            if (end < 0) return -1;
            i = end;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            if (--depth == 0) return i;
        }
    }
    return -1;
}

} // namespace varnelo::report
