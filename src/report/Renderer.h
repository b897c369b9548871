// Drawing of prepared pages on a QPainter: one renderer for the PDF writer and for images.
#pragma once

#include "report/PreparedReport.h"

#include <QImage>

class QPainter;

namespace varnelo::report {

// Draws the page with the painter's device at `scale` device pixels per page pixel (96 dpi);
// the painter's transform is left as it was.
void drawPage(QPainter& painter, const PreparedPage& page, double scale);
void drawItem(QPainter& painter, const PreparedItem& item, double scale);

// The page as an image at dpi, white background.
QImage renderPage(const PreparedPage& page, double dpi = 96);

} // namespace varnelo::report
