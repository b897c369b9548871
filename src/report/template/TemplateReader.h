// Reading ".fr3" report templates (plain or gzip-compressed XML) into the template model.
#pragma once

#include "common/Error.h"
#include "report/template/Template.h"

#include <optional>

namespace varnelo::report {

// The file opened but does not hold a readable template (not XML after decompression, another
// root, damaged compressed data, a missing or circular parent). The engine shows it in its error
// box and goes on with an empty report; only the plain varnelo::Error of a file that cannot be
// opened leaves the report run.
class TemplateError : public varnelo::Error {
public:
    using varnelo::Error::Error;
};

// The three outcomes the report run tells apart:
// - the path names no file (or is empty): an empty model (loaded == false), no error;
// - the file exists but cannot be opened or read: varnelo::Error "Cannot open file "%s". %s";
// - the file is not a readable template: TemplateError.
Template loadTemplate(const QString& path);

// The same from bytes already read. baseDir is where an inherited template's parent is looked
// for when its path as written names no file; displayName names the template in messages.
Template parseTemplate(const QByteArray& bytes, const QString& baseDir = {}, const QString& displayName = {});

// One object element as the reader reads it in a band (cross-tabs keep theirs in a property's XML).
ReportObject readObjectElement(const QString& className, const AttributeMap& attributes,
                               const Font& parentFont);

// Attribute value rules of the format, shared with later readers of the raw attribute maps.
namespace attr {

// "1,5", "1.5", "-2,685E-5"; nothing for empty, malformed or non-finite text.
std::optional<double> toNumber(QStringView text);
double toNumber(QStringView text, double fallback);
int toInt(QStringView text, int fallback);
// "True"/"False" (any case), "1"/"0".
bool toBool(QStringView text, bool fallback);

// Which default a system color falls back to when it is not one of the known ones.
enum class ColorRole { Text, Fill };
// A template colour value: decimal 0x00BBGGRR, 536870911 (none) transparent, 0xFF0000nn / 0x800000nn system
// colors; also clXxx names. fallback when the text is empty or not a color.
QColor toColor(QStringView text, ColorRole role, const QColor& fallback);

// Integer bit mask, or identifiers ("[fsBold, fsItalic]") looked up in names (bit i = names[i]).
int toSet(QStringView text, std::initializer_list<const char*> names, int fallback);

// String-list text with CR LF between lines, as one text with '\n' between lines.
QString toText(QStringView text);

} // namespace attr

} // namespace varnelo::report
