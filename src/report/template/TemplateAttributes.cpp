// Attribute value rules of the template format: numbers with either decimal separator, colours,
// sets and string lists.
#include "report/template/TemplateReader.h"

#include <cmath>
#include <limits>
#include <QLocale>
#include <QMap>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

const QMap<QString, QColor>& namedColors() {
    static const QMap<QString, QColor> colors{
        {u"clblack"_s, QColor(0, 0, 0)},        {u"clmaroon"_s, QColor(128, 0, 0)},
        {u"clgreen"_s, QColor(0, 128, 0)},      {u"clolive"_s, QColor(128, 128, 0)},
        {u"clnavy"_s, QColor(0, 0, 128)},       {u"clpurple"_s, QColor(128, 0, 128)},
        {u"clteal"_s, QColor(0, 128, 128)},     {u"clgray"_s, QColor(128, 128, 128)},
        {u"clsilver"_s, QColor(192, 192, 192)}, {u"clred"_s, QColor(255, 0, 0)},
        {u"cllime"_s, QColor(0, 255, 0)},       {u"clyellow"_s, QColor(255, 255, 0)},
        {u"clblue"_s, QColor(0, 0, 255)},       {u"clfuchsia"_s, QColor(255, 0, 255)},
        {u"claqua"_s, QColor(0, 255, 255)},     {u"clwhite"_s, QColor(255, 255, 255)},
        {u"clnone"_s, QColor(Qt::transparent)},
    };
    return colors;
}

} // namespace

namespace attr {

std::optional<double> toNumber(QStringView text) {
    QString s = text.trimmed().toString();
    if (s.isEmpty()) return std::nullopt;
    s.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(s, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

double toNumber(QStringView text, double fallback) {
    return toNumber(text).value_or(fallback);
}

int toInt(QStringView text, int fallback) {
    const auto v = toNumber(text);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(std::lround(*v));
}

bool toBool(QStringView text, bool fallback) {
    const QStringView t = text.trimmed();
    if (t.compare(u"True"_s, Qt::CaseInsensitive) == 0 || t == u"1"_s) return true;
    if (t.compare(u"False"_s, Qt::CaseInsensitive) == 0 || t == u"0"_s) return false;
    return fallback;
}

QColor toColor(QStringView text, ColorRole role, const QColor& fallback) {
    const QStringView t = text.trimmed();
    if (t.isEmpty()) return fallback;
    qint64 value;
    bool ok = false;
    if (t.startsWith(u'$'))
        value = t.sliced(1).toLongLong(&ok, 16);
    else
        value = t.toLongLong(&ok, 10);
    if (!ok) {
        const QString lower = t.toString().toLower();
        const auto named = namedColors().constFind(lower);
        if (named != namedColors().cend()) return *named;
        if (lower == u"clwindowtext"_s || lower == u"clbtntext"_s) return QColor(0, 0, 0);
        if (lower == u"clwindow"_s) return QColor(255, 255, 255);
        if (lower == u"clbtnface"_s) return QColor(240, 240, 240);
        return fallback;
    }
    const quint32 u = static_cast<quint32>(value);
    if (u == 0x1FFFFFFF) return QColor(Qt::transparent);
    if (u == 0x20000000) // clDefault
        return fallback;
    if ((u & 0xFF000000) == 0xFF000000 || (u & 0xFF000000) == 0x80000000) {
        switch (u & 0xFF) {
        case 8:
            return QColor(0, 0, 0); // window text
        case 5:
            return QColor(255, 255, 255); // window
        case 15:
            return QColor(240, 240, 240); // button face
        default:
            return role == ColorRole::Text ? QColor(0, 0, 0) : QColor(255, 255, 255);
        }
    }
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

int toSet(QStringView text, std::initializer_list<const char*> names, int fallback) {
    const QStringView t = text.trimmed();
    if (t.isEmpty()) return fallback;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (ok) return v;
    int bits = 0;
    QString s = t.toString();
    s.remove(u'[');
    s.remove(u']');
    for (const QString& part : s.split(u',', Qt::SkipEmptyParts)) {
        int bit = 0;
        bool known = false;
        for (const char* name : names) {
            if (part.trimmed().compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) {
                bits |= 1 << bit;
                known = true;
                break;
            }
            ++bit;
        }
        if (!known) return fallback;
    }
    return bits;
}

QString toText(QStringView text) {
    QString s = text.toString();
    s.replace(u"\r\n"_s, u"\n"_s);
    s.replace(u'\r', u'\n');
    return s;
}

} // namespace attr

} // namespace varnelo::report
