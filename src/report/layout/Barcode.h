// Barcodes and 2D codes: the symbol libzint lays out for a bar type and its data, kept as plain
// vector shapes, so every export draws it sharp at any scale and the layout knows its size.
#pragma once

#include <memory>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <vector>

namespace varnelo::report {

// Coordinates are in modules (the narrowest bar is 1 wide), from the symbol's top-left corner.
struct BarcodeSymbol {
    struct Hexagon {
        QPointF centre;
        double diameter = 0;
        int rotation = 0; // degrees
    };
    struct Circle {
        QPointF centre;
        double diameter = 0;
        double width = 0;        // ring width; 0 for a disc
        bool background = false; // drawn in the background colour (a hole)
    };
    struct Text {
        QString text;
        QPointF anchor;   // baseline point, placed by halign
        double width = 0; // room zint gives the text; 0 for none
        int halign = 0;   // 0 centre, 1 left, 2 right (anchor is the end)
    };

    QSizeF size;          // whole symbol, text included
    double barBottom = 0; // bottom of the shortest bars: the text lies below
    bool matrix = false;  // 2D: modules are square, the symbol keeps its aspect
    std::vector<QRectF> rects;
    std::vector<Hexagon> hexagons;
    std::vector<Circle> circles;
    std::vector<Text> texts; // human-readable text (linear codes)
};

// The symbol for data in the template's bar type (bcCode128, bcCodeQR, ...). Throws Error with
// zint's reason when the type is not known or the data cannot be encoded in it.
std::shared_ptr<const BarcodeSymbol> encodeBarcode(const QString& barType, const QString& data,
                                                   bool showText);

} // namespace varnelo::report
