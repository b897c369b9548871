// PDF documents written by hand (ISO 32000-1): reports are pages of short strings, and Qt's PDF
// writer, the only maintained library here that writes PDF from a canvas like ours, writes one
// text operator per glyph and can be tuned neither in that nor in its compression. Font subsets
// come from HarfBuzz (FontSubset.h); text in TrueType and CFF fonts is drawn with them
// (CIDFontType2 and CIDFontType0, Identity-H, with a ToUnicode map so the text can be searched
// and copied), text in Type 1 fonts, whose outlines Qt gives only as paths, with Type 3 fonts.
#pragma once

#include <memory>
#include <QRectF>
#include <QString>
#include <vector>

namespace varnelo::report {

class Canvas;

class PdfWriter {
public:
    // Raises Error when the file cannot be created. Nothing is left at path unless finish()
    // succeeds.
    explicit PdfWriter(const QString& path);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    void setTitle(const QString& title);
    void setCreator(const QString& creator);

    // A new page of the size given; its canvas draws in page pixels (96 dpi) from the top-left
    // corner and is valid until endPage().
    Canvas& beginPage(double widthMm, double heightMm);
    void endPage();

    // A link over area (page pixels) of the page being drawn: to an http, https or mailto address,
    // or to a place in the document: a page's index (later pages too) and the y from its top (px).
    void addLink(const QRectF& area, const QString& address);
    void addLink(const QRectF& area, size_t page, double y);

    // The document outline (bookmarks), shown open at the top level.
    struct OutlineItem {
        QString title;
        size_t page = 0; // index
        double y = 0;    // page pixels from the top
        int parent = -1; // an earlier item's index; -1: top level
    };
    void setOutline(std::vector<OutlineItem> items);

    // Writes the fonts and the cross-reference table and puts the file in place; raises Error
    // when the file cannot be written.
    void finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace varnelo::report
