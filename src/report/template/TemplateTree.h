// The element tree a template file holds, before the model is built from it: read from the
// file's bytes (gzip or not) within the bounds outside input needs, with inherited templates merged.
#pragma once

#include "report/template/Template.h"
#include "report/template/TemplateReader.h"

#include <QStringList>
#include <vector>

namespace varnelo::report {

// Templates are outside input: bound what one may cost.
constexpr qint64 kMaxTemplateBytes = 256 * 1024 * 1024;

struct XmlNode {
    QString tag;
    AttributeMap attrs;
    std::vector<XmlNode> children;

    QString attr(const QString& name) const { return attrs.value(name); }
    QString name() const { return attrs.value(QStringLiteral("Name")); }
};

// Throws TemplateError: "<displayName>" is not a readable report template: <reason>.
[[noreturn]] void notReadable(const QString& displayName, const QString& reason);

XmlNode readTree(const QByteArray& bytes, const QString& displayName);

// A child template (root <inherited>) merged into its parent, found from baseDir; chain holds the
// canonical paths already read, so a loop is an error.
XmlNode resolveInheritance(XmlNode root, const QString& baseDir, const QString& displayName,
                           QStringList chain);

} // namespace varnelo::report
