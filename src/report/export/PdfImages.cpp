// Images and shadings of the PDF writer: image XObjects with their soft masks, drawn once per
// picture however often a report shows it, and gradients as shading dictionaries.
#include "report/export/PdfWriterPrivate.h"

#include <QGradient>
#include <QImage>

using namespace Qt::StringLiterals;

namespace varnelo::report {

using namespace pdf;

// The cache key identifies the pixel data, so a repeated picture is written once and then only
// referenced. An entry of 0 means not written yet.
void PdfWriter::Private::drawImage(const QRectF& target, const QImage& image) {
    if (image.isNull() || target.isEmpty()) return;
    int& number = images[image.cacheKey()];
    if (number == 0) number = writeImage(image);
    // An XObject can't be painted inside a text object, so an open one is closed first.
    endText();
    content += "q\n";
    // PDF images fill the unit square with their top at y = 1, while y grows downwards here, so
    // the height is negated and the origin is the bottom. For a target 50 high at y = 20, y = 1
    // maps to 70 - 50 = 20.
    appendNumbers(content, {target.width(), 0, 0, -target.height(), target.x(), target.bottom()}, "cm");
    content += "/Im";
    appendInt(content, number);
    content += " Do\nQ\n";
}

int PdfWriter::Private::writeImage(const QImage& image) {
    const int number = allocate();
    // The name has to match the one drawImage puts into the content, "Im" plus the object number.
    xobjects.emplace_back("Im" + std::to_string(number), number);
    const int w = image.width(), h = image.height();
    // Gray pictures take one byte per pixel instead of three; one with an alpha channel is stored
    // as RGB even if its colours are gray.
    const bool gray = image.isGrayscale() && !image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int rowBytes = gray ? w : w * 3;
    std::string data;
    data.reserve(size_t(rowBytes) * size_t(h));
    // Copied row by row because QImage pads scan lines to 4 bytes: 5 RGB pixels are 15 bytes in a
    // 16-byte line, and the padding must not enter the stream.
    for (int y = 0; y < h; ++y)
        data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), size_t(rowBytes));
    int mask = 0;
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        std::string alpha;
        alpha.reserve(size_t(w) * size_t(h));
        // An alpha channel that is 255 throughout needs no mask, so the object is allocated only
        // after the scan.
        bool opaque = true;
        for (int y = 0; y < h; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                alpha += char(qAlpha(row[x]));
                opaque = opaque && qAlpha(row[x]) == 255;
            }
        }
        if (!opaque) {
            mask = allocate();
            writeCompressed(mask, imageEntries(w, h, true), alpha);
        }
    }
    std::string entries = imageEntries(w, h, gray);
    if (mask) entries += " /SMask " + std::to_string(mask) + " 0 R";
    writeCompressed(number, entries, data);
    return number;
}

// Shared by pictures and their soft masks; a mask has to be DeviceGray, so it is requested with
// gray = true.
std::string PdfWriter::Private::imageEntries(int w, int h, bool gray) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           (gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
           " /BitsPerComponent 8 /Interpolate true";
}

// Each pair of neighbouring stops becomes a linear function, and a stitching function joins them.
// Returns the object number of the shading, which is also registered under "Sh" plus that number.
int PdfWriter::Private::gradient(const QGradient& g) {
    std::string functions;
    std::string bounds, encode;
    const QGradientStops stops = g.stops();
    auto rgb = [](const QColor& c) {
        std::string s = "[";
        appendNumbers(s, {c.redF(), c.greenF(), c.blueF()}, "]");
        // Drops the separator appendNumbers leaves after the closing bracket.
        s.pop_back();
        return s;
    };
    for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
        functions += "<< /FunctionType 2 /Domain [0 1] /C0 " + rgb(stops[i].second) + " /C1 " +
                     rgb(stops[i + 1].second) + " /N 1 >> ";
        // Bounds lists only the inner stops, one fewer than the functions: stops 0, 0.3 and 1 give
        // two functions, the bound 0.3 and Encode 0 1 0 1.
        if (i > 0) {
            appendNumber(bounds, stops[i].first);
            bounds += ' ';
        }
        encode += "0 1 ";
    }
    std::string function;
    // Stitching needs at least one segment, so a single stop becomes a constant colour, and no
    // stops give black.
    if (stops.size() < 2) {
        const QColor c = stops.isEmpty() ? QColor(Qt::black) : stops.front().second;
        function = "<< /FunctionType 2 /Domain [0 1] /C0 " + rgb(c) + " /C1 " + rgb(c) + " /N 1 >>";
    } else {
        function = "<< /FunctionType 3 /Domain [0 1] /Functions [" + functions + "] /Bounds [" + bounds +
                   "] /Encode [" + encode + "] >>";
    }
    std::string coords;
    int type = 2;
    if (g.type() == QGradient::RadialGradient) {
        // Runs from a circle of radius 0 at the focal point to the full circle around the centre.
        // Types other than radial are cast to QLinearGradient below, so callers must pass only
        // these two.
        const auto& r = static_cast<const QRadialGradient&>(g);
        type = 3;
        appendNumbers(coords, {r.focalPoint().x(), r.focalPoint().y(), 0, r.center().x(), r.center().y()},
                      "");
        appendNumber(coords, r.radius());
    } else {
        const auto& l = static_cast<const QLinearGradient&>(g);
        appendNumbers(coords, {l.start().x(), l.start().y(), l.finalStop().x()}, "");
        appendNumber(coords, l.finalStop().y());
    }
    // The numbers were appended in two calls; removing the line breaks keeps the array on one
    // line.
    std::erase(coords, '\n');
    const int number = allocate();
    shadings.emplace_back("Sh" + std::to_string(number), number);
    writeObject(number, "<< /ShadingType " + std::to_string(type) + " /ColorSpace /DeviceRGB /Coords [" +
                            coords + "] /Function " + function + " /Extend [true true] >>");
    return number;
}

} // namespace varnelo::report
