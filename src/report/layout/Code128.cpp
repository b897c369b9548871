#include "report/layout/Code128.h"

#include "common/Error.h"

using namespace Qt::StringLiterals;

namespace varnelo::report::code128 {

namespace {

// Bar, space, bar... widths in modules of each value (ISO/IEC 15417, table 1).
constexpr const char* kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213",  "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221",  "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313",  "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321",  "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121",  "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421",  "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114",  "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212",  "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311",  "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

constexpr int kCodeC = 99, kCodeB = 100, kCodeA = 101, kFnc1 = 102, kStartA = 103, kStop = 106;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool inSet(char set, char16_t c) {
    return set == 'A' ? c < 96 : c >= 32 && c < 128;
}

int valueIn(char set, char16_t c) {
    return set == 'A' && c < 32 ? c + 64 : c - 32;
}

qsizetype digitRun(const QString& s, qsizetype from) {
    qsizetype i = from;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i - from;
}

} // namespace

const char* pattern(int value) {
    return value >= 0 && value <= kStop ? kPatterns[value] : kPatterns[kStop];
}

std::vector<int> values(const QString& data, char startSet) {
    for (const QChar c : data)
        if (c.unicode() >= 128) throw Error(u"Code 128 bu karakteri kodlayamaz: %1"_s.arg(c));
    // Code set C (digit pairs) is taken for runs of four digits or more unless A or B is asked for.
    const bool mayUseC = startSet == 0 || startSet == 'C';
    const qsizetype leading = digitRun(data, 0);
    char set = startSet;
    if (set == 0)
        set = leading >= 4 || (leading == data.size() && leading % 2 == 0 && leading > 0) ? 'C'
              : !data.isEmpty() && data[0].unicode() < 32                                 ? 'A'
                                                                                          : 'B';
    std::vector<int> out{kStartA + (set - 'A'), kFnc1};
    for (qsizetype i = 0; i < data.size();) {
        const char16_t c = data[i].unicode();
        if (set == 'C') {
            if (i + 1 < data.size() && isDigit(data[i]) && isDigit(data[i + 1])) {
                out.push_back((c - u'0') * 10 + (data[i + 1].unicode() - u'0'));
                i += 2;
                continue;
            }
            set = c < 32 ? 'A' : 'B';
            out.push_back(set == 'A' ? kCodeA : kCodeB);
            continue;
        }
        if (const qsizetype run = digitRun(data, i); mayUseC && run >= 4) {
            if (run % 2) { // the odd digit stays in this set
                out.push_back(valueIn(set, c));
                ++i;
            }
            out.push_back(kCodeC);
            set = 'C';
            continue;
        }
        if (!inSet(set, c)) {
            set = set == 'A' ? 'B' : 'A';
            out.push_back(set == 'A' ? kCodeA : kCodeB);
        }
        out.push_back(valueIn(set, c));
        ++i;
    }
    long sum = out.front();
    for (size_t i = 1; i < out.size(); ++i)
        sum += long(i) * out[i];
    out.push_back(int(sum % 103));
    return out;
}

std::shared_ptr<const BarcodeSymbol> symbol(const std::vector<int>& values, const QString& text,
                                            bool showText) {
    constexpr double kBarHeight = 50, kHeightWithText = 59.45;
    auto out = std::make_shared<BarcodeSymbol>();
    double x = 0;
    auto draw = [&](const char* widths) {
        for (int k = 0; widths[k]; ++k) {
            const double w = widths[k] - '0';
            if (k % 2 == 0) out->rects.emplace_back(x, 0, w, kBarHeight);
            x += w;
        }
    };
    for (const int v : values)
        draw(pattern(v));
    draw(pattern(kStop));
    out->size = QSizeF(x, showText ? kHeightWithText : kBarHeight);
    out->barBottom = kBarHeight;
    if (showText) out->texts.push_back({text, QPointF(x / 2, kHeightWithText - 1.75), x, 0});
    return out;
}

} // namespace varnelo::report::code128
