// Dialog pages of a template. Reports run unattended, so no dialog is shown; what its controls
// hold when the form opens is what the report's expressions and scripts read as Name.Property.
#pragma once

#include <optional>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace varnelo::report {

struct DialogControl {
    QString className; // TfrxEditControl, TfrxCheckBoxControl, ...
    QString name;
    QString page; // Name of the dialog page it sits on
    QMap<QString, QString> attributes;

    // The property's value while nobody touches the dialog: Text, Caption, Checked, ItemIndex,
    // Items (lines joined with '\n'), Date, Time, and any other attribute as written. A date edit
    // without a stored Date shows `now`'s date, as the form would when it opens. nullopt for a
    // property the control does not have.
    std::optional<QVariant> property(QStringView name, const QDateTime& now = {}) const;
};

struct DialogPage {
    QString name;
    QString caption;
    QMap<QString, QString> attributes;
    QList<DialogControl> controls; // nested ones (on panels, group boxes) included, in file order
};

} // namespace varnelo::report
