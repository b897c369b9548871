#include "report/template/DialogPage.h"

#include "report/template/Template.h"
#include "report/template/TemplateReader.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

bool is(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// String-list lines; the CR LF after the last line ends it rather than adding an empty one.
QStringList lines(const QString& text) {
    QStringList list = attr::toText(text).split(u'\n');
    if (!list.isEmpty() && list.last().isEmpty()) list.removeLast();
    return list;
}

const QDate kDayZero(1899, 12, 30);

} // namespace

std::optional<QVariant> DialogControl::property(QStringView name, const QDateTime& now) const {
    const auto has = [&](const QString& k) { return attributes.contains(k); };
    const auto value = [&](const QString& k) { return attributes.value(k); };
    const bool comboBox = className.contains(u"ComboBox"_s, Qt::CaseInsensitive);
    const bool listLike = comboBox || className.contains(u"ListBox"_s, Qt::CaseInsensitive) ||
                          className.contains(u"RadioGroup"_s, Qt::CaseInsensitive);
    const bool dateEdit = className.contains(u"DateEdit"_s, Qt::CaseInsensitive);

    if (is(name, u"Name")) return QVariant(this->name);
    if (is(name, u"Items") && (listLike || has(u"Items.Text"_s)))
        return QVariant(lines(value(u"Items.Text"_s)).join(u'\n'));
    if (is(name, u"Lines") && has(u"Lines.Text"_s)) return QVariant(attr::toText(value(u"Lines.Text"_s)));
    if (is(name, u"ItemIndex") && (listLike || has(u"ItemIndex"_s)))
        return QVariant(attr::toInt(value(u"ItemIndex"_s), -1));
    if (is(name, u"Checked") && (has(u"Checked"_s) || has(u"State"_s) || className.contains(u"Check"_s) ||
                                 className.contains(u"Radio"_s)))
        return QVariant(attr::toBool(value(u"Checked"_s), false) || is(value(u"State"_s), u"cbChecked"));
    if (is(name, u"Text")) {
        if (has(u"Text"_s)) return QVariant(attr::toText(value(u"Text"_s)));
        if (has(u"Lines.Text"_s)) return QVariant(attr::toText(value(u"Lines.Text"_s)));
        if (listLike) { // a list without its own text shows the chosen item
            const QStringList items = lines(value(u"Items.Text"_s));
            const int index = attr::toInt(value(u"ItemIndex"_s), -1);
            return QVariant(index >= 0 && index < items.size() ? items[index] : QString());
        }
        if (!dateEdit) return QVariant(QString());
    }
    if (dateEdit && (is(name, u"Date") || is(name, u"Time") || is(name, u"Text"))) {
        const std::optional<double> date = attr::toNumber(value(u"Date"_s));
        const std::optional<double> time = attr::toNumber(value(u"Time"_s));
        QDate day = now.date();
        if (date && std::abs(*date) < 3'000'000) day = kDayZero.addDays(qint64(std::floor(*date)));
        const double fraction = time ? *time - std::floor(*time) : 0;
        const QTime clock = QTime(0, 0).addMSecs(int(std::llround(fraction * 86'400'000.0)) % 86'400'000);
        if (is(name, u"Time")) return QVariant(clock);
        return QVariant(day); // Text as well: shown in the program's date format
    }
    if (is(name, u"Caption") && !has(u"Caption"_s)) return QVariant(QString());
    if (is(name, u"Visible") || is(name, u"Enabled"))
        return QVariant(attr::toBool(value(is(name, u"Visible") ? u"Visible"_s : u"Enabled"_s), true));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        if (is(it.key(), name)) return QVariant(attr::toText(it.value()));
    return std::nullopt;
}

const DialogControl* Template::findControl(QStringView controlName) const {
    for (const DialogPage& page : dialogs)
        for (const DialogControl& c : page.controls)
            if (is(c.name, controlName)) return &c;
    return nullptr;
}

} // namespace varnelo::report
