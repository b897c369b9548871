// Pictures over a BIFF8 worksheet: the Office drawing records Excel keeps them in. Written by
// hand like the rest of the workbook: no maintained library writes BIFF8 drawings. Layouts from
// [MS-XLS]: MsoDrawingGroup, MsoDrawing, Obj 2.4.181 (FtCmo, FtCf, FtPioGrbit, FtEnd), Continue
// 2.4.58, OfficeArtClientAnchorSheet, OfficeArtClientData; and [MS-ODRAW]: the record header
// 2.2.1, OfficeArtDggContainer 2.2.12, OfficeArtDgContainer 2.2.13, OfficeArtFDGGBlock 2.2.48,
// OfficeArtIDCL, OfficeArtBStoreContainer, OfficeArtFBSE 2.2.32, OfficeArtBlipPNG, OfficeArtFDG,
// OfficeArtSpgrContainer, OfficeArtSpContainer, OfficeArtFSPGR, OfficeArtFSP, OfficeArtFOPT with
// the pib, fill and line properties, MSOSPT and MSOBLIPTYPE 2.4.1.
#pragma once

#include "report/export/BiffWorkbook.h"

#include <QByteArray>
#include <vector>

namespace varnelo::report::xls::drawing {

struct Blip {
    QByteArray png;
    QByteArray uid; // 16 bytes, unique per picture
    quint32 references = 0;
};

struct Placed {
    int blip = 0; // index into the blips
    PictureAnchor anchor;
};

// The workbook's MSODRAWINGGROUP records (none without pictures): every picture once, and the
// shape ids of the sheet's drawing.
QByteArray drawingGroupRecords(const std::vector<Blip>& blips, size_t shapes);

// The sheet's MSODRAWING records, each shape's followed by its OBJ record (none without shapes).
QByteArray sheetDrawingRecords(const std::vector<Placed>& shapes);

} // namespace varnelo::report::xls::drawing
