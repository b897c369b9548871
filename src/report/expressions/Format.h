// The template language's number and date formatting: Format specs ("%2.2n"),
// FormatFloat patterns ("#,##0.00;-#,##0.00;'zero'"), FormatDateTime patterns ("dd.mm.yyyy hh:nn")
// and a memo's DisplayFormat. Qt and printf have no equivalent of these notations, so they are
// written by hand; digits come from std::to_chars' correctly rounded expansion.
#pragma once

#include "report/expressions/FormatSettings.h"
#include "report/template/Template.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace varnelo::report {

// FloatToStr: up to 15 significant digits, scientific ("1E20", "1.5E-7") outside 1E-5 .. 1E15.
QString floatToStr(double value, const FormatSettings& settings);

// FloatToStrF. kind: 'g' general, 'e' exponent, 'f' fixed, 'n' number (thousands), 'm' money.
// precision: significant digits (1..18); digits: decimals for f/n/m, minimum exponent digits for e.
QString floatToStrF(double value, char kind, int precision, int digits, const FormatSettings& settings);

// FormatFloat; an empty pattern gives floatToStr.
QString formatFloat(const QString& pattern, double value, const FormatSettings& settings);

// FormatDateTime; an empty pattern gives "c" (short date, then the long time unless midnight).
QString formatDateTime(const QString& pattern, const QDateTime& value, const FormatSettings& settings);

// Format: "%" [index ":"] ["-"] [width] ["." precision] type, with * for width or precision taken
// from the arguments. Throws varnelo::Error for a bad spec or an argument that does not fit it.
QString formatValues(const QString& format, const QVariantList& args, const FormatSettings& settings);

// A memo's display of one expression value: its DisplayFormat (with the format's own separators
// over the settings'), HideZeros. A value the format cannot take is shown as plain text.
QString displayText(const QVariant& value, const DisplayFormat& format, bool hideZeros,
                    const FormatSettings& settings);

} // namespace varnelo::report
