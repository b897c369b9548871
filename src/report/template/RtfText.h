// The RTF a rich text object stores, read into paragraphs of styled runs. Written by hand: no
// maintained C++ RTF library is packaged for Debian to lean on, and Qt's rich-text document does
// not read RTF. Only what the format's rich text holds is read: groups, the font and colour
// tables, character formats (\b \i \ul \strike \cf \f \fs \super \sub \plain), paragraph formats
// (\pard \ql \qc \qr \qj \sb \sa \sl \slmult \li \ri \fi \tx), \par \line \tab, \u with its
// fallback, \'hh in the code page of \ansicpg or the font's \fcharset, and the bullets and numbers
// of lists as the text their readers are given (\pntext, \listtext, \bullet).
#pragma once

#include "report/template/RichText.h"

#include <QByteArrayView>
#include <QString>

namespace varnelo::report {

// base: the object's font, for text before any font of the RTF is chosen. Destinations (pictures,
// document info, "\*" groups) are skipped; what changes the look and is not drawn is named in
// the document's unsupported list. Text that does not start with "{\rtf" is one paragraph of
// plain text in base (decoded as the templates' 8-bit text).
RichDocument readRtf(QByteArrayView rtf, const Font& base);

// The document's plain text: paragraphs and line breaks become '\n', tabs '\t'.
QString rtfToPlainText(QByteArrayView rtf);

} // namespace varnelo::report
