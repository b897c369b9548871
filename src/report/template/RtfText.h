// The plain text of an RTF document, for rich text objects that we draw as plain text. Written by
// hand: only the reading of groups, control words and character escapes is needed, and no
// maintained library in our stack does that without a widget toolkit's full rich-text engine.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace varnelo::report {

// Paragraphs and line breaks become '\n', tabs '\t'; destinations (font and colour tables,
// pictures, document info, "\*" groups) are skipped. 8-bit escapes are read in the document's
// code page (\ansicpg, or the font's \fcharset), Windows-1252 when it names none. Text that does
// not start with "{\rtf" is returned as it is (decoded as the templates' 8-bit text).
QString rtfToPlainText(QByteArrayView rtf);

} // namespace varnelo::report
