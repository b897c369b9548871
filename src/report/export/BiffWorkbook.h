// An Excel 97-2003 workbook (BIFF8) with one worksheet, built in memory and saved as a compound
// file. Written by hand: the record layout is fixed byte for byte by [MS-XLS] and no maintained
// library writes .xls. References, [MS-XLS] (section numbers of the 2.4 record list):
// BOF 2.4.21, EOF 2.4.103, CODEPAGE 2.4.52, WINDOW1 2.4.345, DATEMODE 2.4.77, FONT 2.4.122,
// FORMAT 2.4.126, XF 2.4.353 (cell and style XFs, 2.5.282 XFProps), STYLE 2.4.269,
// PALETTE 2.4.188, BOUNDSHEET 2.4.28, SST 2.4.265 with XLUnicodeRichExtendedString 2.5.293,
// CONTINUE 2.4.58, EXTSST 2.4.107, DIMENSIONS 2.4.90, COLINFO 2.4.53, ROW 2.4.221,
// LABELSST 2.4.149, NUMBER 2.4.180, RK 2.4.220 (RkNumber 2.5.217), BLANK 2.4.20,
// MULBLANK 2.4.174, WINDOW2 2.4.346, MERGEDCELLS 2.4.168; record sizes and the 8224-byte limit
// 2.1.4; the default palette 2.5.161 (IcvXF). The container is [MS-CFB] (Cfb.h), the pictures'
// drawing records BiffDrawing.h.
#pragma once

#include <array>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QString>
#include <vector>

namespace varnelo::report::xls {

constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;

struct FontSpec {
    QString name = QStringLiteral("Arial");
    int twips = 200; // character height, 1/20 pt
    bool bold = false, italic = false, underline = false, strikeOut = false;
    QRgb color = 0xFF000000;
};

// Border line styles as XF records number them.
enum class Border : quint8 {
    None = 0,
    Thin = 1,
    Medium = 2,
    Dashed = 3,
    Dotted = 4,
    Thick = 5,
    Double = 6,
    Hair = 7,
    MediumDashed = 8,
    DashDot = 9,
    MediumDashDot = 10,
    DashDotDot = 11,
};

struct BorderLine {
    Border style = Border::None;
    QRgb color = 0xFF000000;
};

struct CellStyle {
    int font = 0;         // from Workbook::font
    int numberFormat = 0; // from Workbook::numberFormat; 0 General
    quint8 hAlign = 0;    // 0 general, 1 left, 2 centre, 3 right, 5 justify
    quint8 vAlign = 2;    // 0 top, 1 centre, 2 bottom
    bool wrap = false;
    quint8 rotation = 0; // 0..90 counter-clockwise, 91..180 clockwise (90 + degrees)
    BorderLine left, right, top, bottom;
    bool filled = false;
    QRgb fill = 0xFFFFFFFF;
};

// Where a picture lies on the sheet: the cells of its top-left and bottom-right corners, with
// offsets in 1/1024 of the column's width and 1/256 of the row's height.
struct PictureAnchor {
    int column0 = 0, dx0 = 0, row0 = 0, dy0 = 0;
    int column1 = 0, dx1 = 0, row1 = 0, dy1 = 0;
};

class Workbook {
public:
    Workbook();

    int font(const FontSpec& spec);
    int numberFormat(const QString& code); // "General" or empty: 0
    int style(const CellStyle& style);     // the XF index

    // The sheet. Sizes in pixels at 96 dpi; cells in any order, each position once.
    void setColumnWidth(int column, int px);
    void setRowHeight(int row, int px);
    void setText(int row, int column, const QString& text, int xf);
    void setNumber(int row, int column, double value, int xf);
    void setBlank(int row, int column, int xf);
    void merge(int firstRow, int firstColumn, int lastRow, int lastColumn);
    // A PNG over the cells (BiffDrawing.h); the same PNG again is stored once. Returns false,
    // adding nothing, when the sheet holds kMaxPictures already.
    bool addPicture(const QByteArray& png, const PictureAnchor& anchor);
    static constexpr int kMaxPictures = 65535; // OBJ ids are 16 bits

    // The .xls file.
    QByteArray save(const QString& sheetName) const;

private:
    enum class CellType : quint8 { Blank, Text, Number };
    struct Cell {
        quint32 row;
        quint16 column;
        quint16 xf;
        CellType type;
        union {
            double number;
            quint32 sst;
        };
    };
    struct Range {
        quint16 r0, r1, c0, c1;
    };

    quint8 colorIndex(QRgb color);
    QByteArray globals() const; // up to PALETTE
    QByteArray sheet() const;

    std::array<QRgb, 56> m_palette;
    std::array<bool, 56> m_paletteUsed{};
    QList<QByteArray> m_fonts; // FONT record bodies after the four default fonts
    QHash<QByteArray, int> m_fontIndex;
    QList<QString> m_formats; // from 164
    QHash<QString, int> m_formatIndex;
    QList<QByteArray> m_xfs; // cell XF bodies after the 16 fixed XFs
    QHash<QByteArray, int> m_xfIndex;
    QList<QString> m_strings;
    QHash<QString, quint32> m_stringIndex;
    quint32 m_stringRefs = 0;
    std::vector<quint16> m_columnWidths; // 1/256 of a character
    std::vector<quint16> m_rowHeights;   // twips
    std::vector<Cell> m_cells;
    std::vector<Range> m_merges;
    struct Picture {
        int blip;
        PictureAnchor anchor;
    };
    QList<QByteArray> m_blips; // PNGs
    QList<QByteArray> m_blipUids;
    QList<quint32> m_blipRefs;
    QHash<QByteArray, int> m_blipIndex; // by uid
    std::vector<Picture> m_pictures;
};

} // namespace varnelo::report::xls
