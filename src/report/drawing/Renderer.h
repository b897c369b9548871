// Drawing of prepared pages on a Canvas: one renderer for the PDF writer, page images and the
// pictures of the HTML export.
#pragma once

#include "report/layout/PreparedReport.h"

#include <QImage>
#include <vector>

class QPainter;

namespace varnelo::report {

class Canvas;

// Draws at `scale` canvas units per page pixel (96 dpi).
void drawPage(Canvas& canvas, const PreparedPage& page, double scale);
void drawItem(Canvas& canvas, const PreparedItem& item, double scale);
void drawItem(QPainter& painter, const PreparedItem& item, double scale);

// The items that lie in `area` (page pixels at 96 dpi) as a transparent picture of that area at
// `scale` times the page's resolution, for exports that carry objects as pictures; null when so
// large a picture cannot be made.
QImage drawItems(const std::vector<const PreparedItem*>& items, QRect area, double scale);

// The page as an image at dpi, white background; at a lower dpi where the image would be larger
// than 64 million pixels (a page several metres long).
QImage renderPage(const PreparedPage& page, double dpi = 96);

} // namespace varnelo::report
