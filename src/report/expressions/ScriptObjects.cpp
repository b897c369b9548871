// The object classes a script may create itself: TStringList and TList. A list lives as long as a
// variable holds it; Free only marks it, so a use after Free is an error rather than a crash.
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/ScriptTree.h"

#include <algorithm>
#include <QSet>

namespace varnelo::report::script {

namespace {

ScriptList& listOf(const QVariant& v) {
    const ListPtr& list = *static_cast<const ListPtr*>(v.constData());
    if (list->freed) throw Error(u"Serbest bırakılmış liste kullanıldı"_s);
    return *list;
}

QString text(Runner& r, const QVariant& v) {
    return value::toString(v, r.formatSettings());
}

// TStringList compares without regard to case, as its default CaseSensitive = False does.
bool lessText(const QVariant& a, const QVariant& b) {
    return a.toString().compare(b.toString(), Qt::CaseInsensitive) < 0;
}

qsizetype position(Runner& r, const ScriptList& list, const QVariant& index, bool orEnd = false) {
    const qint64 i = value::toInt(index, r.formatSettings());
    if (i < 0 || i > list.items.size() - (orEnd ? 0 : 1))
        throw Error(u"Liste dizini sınır dışında: %1 (0..%2)"_s.arg(i).arg(list.items.size() - 1));
    return qsizetype(i);
}

QVariant element(Runner& r, const ScriptList& list, const QVariant& v) {
    return list.strings ? QVariant(text(r, v)) : v;
}

qsizetype add(Runner& r, ScriptList& list, const QVariant& v) {
    const QVariant item = element(r, list, v);
    if (!list.sorted) {
        list.items.append(item);
        return list.items.size() - 1;
    }
    const auto at = std::upper_bound(list.items.begin(), list.items.end(), item, lessText);
    const qsizetype i = at - list.items.begin();
    list.items.insert(i, item);
    return i;
}

qsizetype indexOf(Runner& r, const ScriptList& list, const QVariant& v) {
    if (!list.strings) return list.items.indexOf(v);
    const QString wanted = text(r, v);
    for (qsizetype i = 0; i < list.items.size(); ++i)
        if (list.items[i].toString().compare(wanted, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void checkProperty(const ScriptList& list, const QString& property) {
    const QString p = property.toLower();
    if (p.isEmpty() || (list.strings && p == u"strings") || (!list.strings && p == u"items")) return;
    throw Error(u"Bilinmeyen üye: %1"_s.arg(property));
}

} // namespace

QVariant CreateListNode::eval(ExpressionContext&) const {
    auto list = std::make_shared<ScriptList>();
    list->strings = strings;
    return QVariant::fromValue(ListPtr(std::move(list)));
}

bool isList(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ListPtr>();
}

bool isListMember(const QString& name) {
    static const QSet<QString> names = {u"count"_s, u"text"_s, u"sorted"_s,  u"free"_s,
                                        u"clear"_s, u"sort"_s, u"strings"_s, u"items"_s};
    return names.contains(name.toLower());
}

QVariant listMember(Runner& r, const QVariant& v, const QString& name) {
    const QString m = name.toLower();
    if (m == u"free") {
        listOf(v).freed = true;
        return {};
    }
    ScriptList& list = listOf(v);
    if (m == u"count") return qint64(list.items.size());
    // Strings / Items: the list itself, indexed next
    if ((list.strings && m == u"strings") || (!list.strings && m == u"items")) return v;
    if (m == u"clear") {
        list.items.clear();
        return {};
    }
    if (list.strings) {
        if (m == u"text") {
            QString out;
            for (const QVariant& item : list.items)
                out += item.toString() + u"\r\n"_s;
            return out;
        }
        if (m == u"sorted") return list.sorted;
        if (m == u"sort") {
            std::stable_sort(list.items.begin(), list.items.end(), lessText);
            return {};
        }
    }
    Q_UNUSED(r);
    throw Error(u"Bilinmeyen üye: %1"_s.arg(name));
}

void setListMember(Runner& r, const QVariant& v, const QString& name, const QVariant& value) {
    ScriptList& list = listOf(v);
    const QString m = name.toLower();
    if (list.strings && m == u"text") {
        QString t = text(r, value);
        t.replace(u"\r\n"_s, u"\n"_s);
        if (t.endsWith(u'\n')) t.chop(1);
        list.items.clear();
        if (!t.isEmpty())
            for (const QString& line : t.split(u'\n'))
                add(r, list, line);
        return;
    }
    if (list.strings && m == u"sorted") {
        list.sorted = value::toBool(value, r.formatSettings());
        if (list.sorted) std::stable_sort(list.items.begin(), list.items.end(), lessText);
        return;
    }
    throw Error(u"Bilinmeyen üye: %1"_s.arg(name));
}

std::optional<QVariant> listCall(Runner& r, const QVariant& v, const QString& name,
                                 const QVariantList& args) {
    const QString m = name.toLower();
    const auto need = [&](qsizetype n) {
        if (args.size() != n) throw Error(u"%1 %2 bağımsız değişken alır"_s.arg(name).arg(n));
    };
    if (m == u"add") {
        need(1);
        return qint64(add(r, listOf(v), args[0]));
    }
    if (m == u"indexof") {
        need(1);
        return qint64(indexOf(r, listOf(v), args[0]));
    }
    if (m == u"insert") {
        need(2);
        ScriptList& list = listOf(v);
        if (list.sorted) throw Error(u"Sıralı listeye Insert yapılamaz"_s);
        list.items.insert(position(r, list, args[0], true), element(r, list, args[1]));
        return QVariant();
    }
    if (m == u"delete") {
        need(1);
        ScriptList& list = listOf(v);
        list.items.removeAt(position(r, list, args[0]));
        return QVariant();
    }
    if (m == u"remove" && !listOf(v).strings) {
        need(1);
        ScriptList& list = listOf(v);
        const qsizetype i = list.items.indexOf(args[0]);
        if (i >= 0) list.items.removeAt(i);
        return qint64(i);
    }
    if (m == u"exchange") {
        need(2);
        ScriptList& list = listOf(v);
        if (list.sorted) throw Error(u"Sıralı listede Exchange yapılamaz"_s);
        list.items.swapItemsAt(position(r, list, args[0]), position(r, list, args[1]));
        return QVariant();
    }
    if (args.isEmpty() && isListMember(m) && m != u"count" && m != u"text" && m != u"sorted")
        return listMember(r, v, name);
    return std::nullopt;
}

QVariant listIndex(Runner& r, const QVariant& v, const QString& property, const QVariant& index) {
    const ScriptList& list = listOf(v);
    checkProperty(list, property);
    return list.items[position(r, list, index)];
}

void setListIndex(Runner& r, const QVariant& v, const QString& property, const QVariant& index,
                  const QVariant& value) {
    ScriptList& list = listOf(v);
    checkProperty(list, property);
    if (list.sorted) throw Error(u"Sıralı listenin öğesi atanamaz"_s);
    list.items[position(r, list, index)] = element(r, list, value);
}

} // namespace varnelo::report::script
