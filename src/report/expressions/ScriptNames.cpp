// The names a template script knows without declaring them.
#include "report/expressions/ScriptNames.h"

#include <QSet>

namespace varnelo::report::script {

const QHash<QString, Type>& typeNames() {
    static const QHash<QString, Type> names = {
        {u"integer"_s, Type::Int},       {u"longint"_s, Type::Int},    {u"int64"_s, Type::Int},
        {u"cardinal"_s, Type::Int},      {u"word"_s, Type::Int},       {u"byte"_s, Type::Int},
        {u"smallint"_s, Type::Int},      {u"extended"_s, Type::Float}, {u"double"_s, Type::Float},
        {u"real"_s, Type::Float},        {u"single"_s, Type::Float},   {u"currency"_s, Type::Float},
        {u"tdatetime"_s, Type::Float},   {u"tdate"_s, Type::Float},    {u"ttime"_s, Type::Float},
        {u"string"_s, Type::String},     {u"char"_s, Type::String},    {u"widestring"_s, Type::String},
        {u"ansistring"_s, Type::String}, {u"boolean"_s, Type::Bool},   {u"variant"_s, Type::Variant},
    };
    return names;
}

const QHash<QString, std::pair<Builtin, int>>& builtins() {
    static const QHash<QString, std::pair<Builtin, int>> names = {
        {u"inc"_s, {Builtin::Inc, 1}},
        {u"dec"_s, {Builtin::Dec, 1}},
        {u"delete"_s, {Builtin::Delete, 3}},
        {u"insert"_s, {Builtin::Insert, 3}},
        {u"setlength"_s, {Builtin::SetLength, 2}},
        {u"length"_s, {Builtin::Length, 1}},
        {u"high"_s, {Builtin::High, 1}},
        {u"low"_s, {Builtin::Low, 1}},
        {u"daysinmonth"_s, {Builtin::DaysInMonth, 1}},
        {u"daysinamonth"_s, {Builtin::DaysInAMonth, 2}},
        {u"showmessage"_s, {Builtin::ShowMessage, 1}},
        {u"inputbox"_s, {Builtin::InputBox, 3}},
        {u"odd"_s, {Builtin::Odd, 1}},
        {u"sqr"_s, {Builtin::Sqr, 1}},
        {u"assigned"_s, {Builtin::Assigned, 1}},
    };
    return names;
}

const QHash<QString, QVariant>& namedConstants() {
    static const QHash<QString, QVariant> names = [] {
        QHash<QString, QVariant> c;
        const std::pair<const char*, qint64> colors[] = {
            {"black", 0x000000},  {"maroon", 0x000080}, {"green", 0x008000},   {"olive", 0x008080},
            {"navy", 0x800000},   {"purple", 0x800080}, {"teal", 0x808000},    {"gray", 0x808080},
            {"grey", 0x808080},   {"silver", 0xC0C0C0}, {"red", 0x0000FF},     {"lime", 0x00FF00},
            {"yellow", 0x00FFFF}, {"blue", 0xFF0000},   {"fuchsia", 0xFF00FF}, {"aqua", 0xFFFF00},
            {"white", 0xFFFFFF},  {"none", 0x1FFFFFFF}, {"null", 0x1FFFFFFF},  {"orange", 0x00A5FF},
        };
        for (const auto& [name, value] : colors) {
            c.insert(u"cl"_s + QLatin1StringView(name), value);
            c.insert(u"cla"_s + QLatin1StringView(name), value);
        }
        c.insert(u"clnone"_s, qint64(0x1FFFFFFF));
        c.insert(u"clwindow"_s, qint64(0xFFFFFF));
        c.insert(u"clwindowtext"_s, qint64(0));
        c.insert(u"clbtnface"_s, qint64(0xF0F0F0));
        c.insert(u"ftleft"_s, qint64(1));
        c.insert(u"ftright"_s, qint64(2));
        c.insert(u"fttop"_s, qint64(4));
        c.insert(u"ftbottom"_s, qint64(8));
        c.insert(u"fsbold"_s, qint64(1));
        c.insert(u"fsitalic"_s, qint64(2));
        c.insert(u"fsunderline"_s, qint64(4));
        c.insert(u"fsstrikeout"_s, qint64(8));
        c.insert(u"crlf"_s, u"\r\n"_s);
        // chart series kinds, in the format's order
        const char* series[] = {"line", "area", "point", "bar", "horizbar", "pie", "gantt", "fastline"};
        for (qint64 i = 0; i < qint64(std::size(series)); ++i)
            c.insert(u"cs"_s + QLatin1StringView(series[i]), i);
        return c;
    }();
    return names;
}

bool isObjectMember(const QString& lower) {
    static const QSet<QString> names = {
        u"text"_s,      u"memo"_s,        u"visible"_s,        u"color"_s,   u"fill"_s,   u"font"_s,
        u"frame"_s,     u"height"_s,      u"width"_s,          u"left"_s,    u"top"_s,    u"value"_s,
        u"checked"_s,   u"enabled"_s,     u"filelink"_s,       u"style"_s,   u"size"_s,   u"name"_s,
        u"typ"_s,       u"backcolor"_s,   u"variables"_s,      u"cury"_s,    u"pageno"_s, u"totalpages"_s,
        u"finalpass"_s, u"items"_s,       u"itemindex"_s,      u"caption"_s, u"parent"_s, u"tag"_s,
        u"freespace"_s, u"curline"_s,     u"curcolumn"_s,      u"count"_s,   u"sorted"_s, u"strings"_s,
        u"series"_s,    u"seriescount"_s, u"title"_s,          u"lines"_s,   u"free"_s,   u"clear"_s,
        u"newpage"_s,   u"newcolumn"_s,   u"coloreachpoint"_s,
    };
    return names.contains(lower);
}

} // namespace varnelo::report::script
