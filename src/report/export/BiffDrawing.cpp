#include "report/export/BiffDrawing.h"

#include <algorithm>
#include <QtEndian>

namespace varnelo::report::xls::drawing {

namespace {

constexpr quint16 kMsoDrawingGroup = 0x00EB;
constexpr quint16 kMsoDrawing = 0x00EC;
constexpr quint16 kObj = 0x005D;
constexpr qsizetype kMaxRecordData = 8224;

// Shape ids come in clusters of 1024; the sheet's drawing (id 1) takes them from cluster 1 on, its
// group shape first.
constexpr quint32 kShapesPerCluster = 1024;
constexpr quint32 kFirstShapeId = kShapesPerCluster;
constexpr quint32 kDrawingId = 1;

void put16(QByteArray& b, quint16 v) {
    char d[2];
    qToLittleEndian(v, d);
    b.append(d, 2);
}

void put32(QByteArray& b, quint32 v) {
    char d[4];
    qToLittleEndian(v, d);
    b.append(d, 4);
}

// OfficeArtRecordHeader: recVer in the low 4 bits, recInstance in the high 12.
void header(QByteArray& b, quint16 version, quint16 instance, quint16 type, quint32 length) {
    put16(b, quint16(version | instance << 4));
    put16(b, type);
    put32(b, length);
}

// BIFF records of one type, split at the 8224-byte limit; the rest goes in records of
// `continueType`.
void records(QByteArray& out, quint16 type, quint16 continueType, const QByteArray& data) {
    qsizetype at = 0;
    do {
        const qsizetype n = std::min(kMaxRecordData, data.size() - at);
        put16(out, at == 0 ? type : continueType);
        put16(out, quint16(n));
        out.append(data.constData() + at, n);
        at += n;
    } while (at < data.size());
}

QByteArray blipRecord(const Blip& blip) {
    QByteArray b;
    header(b, 0, 0x6E0, 0xF01E, quint32(17 + blip.png.size())); // 0x6E0: PNG with one uid
    b.append(blip.uid.left(16).leftJustified(16, '\0'));
    b.append(char(0xFF)); // tag
    b.append(blip.png);
    return b;
}

QByteArray pictureShape(quint32 spid, const Placed& p) {
    QByteArray s;
    header(s, 2, 75, 0xF00A, 8); // FSP, msosptPictureFrame
    put32(s, spid);
    put32(s, 0x0A00); // fHaveAnchor | fHaveSpt
    // FOPT: the picture, no fill behind it (its transparent parts show the cells), no line around.
    header(s, 3, 3, 0xF00B, 18);
    put16(s, 0x4104); // pib, fBid
    put32(s, quint32(p.blip + 1));
    put16(s, 0x01BF); // fill style booleans: fUsefFilled set, fFilled clear
    put32(s, 0x00100000);
    put16(s, 0x01FF); // line style booleans: fUsefLine set, fLine clear
    put32(s, 0x00080000);
    header(s, 0, 0, 0xF010, 18); // OfficeArtClientAnchorSheet: moves and sizes with its cells
    const PictureAnchor& a = p.anchor;
    put16(s, 0);
    for (int v : {a.column0, a.dx0, a.row0, a.dy0, a.column1, a.dx1, a.row1, a.dy1})
        put16(s, quint16(v));
    header(s, 0, 0, 0xF011, 0); // OfficeArtClientData: the OBJ record follows
    QByteArray c;
    header(c, 0xF, 0, 0xF004, quint32(s.size()));
    return c + s;
}

QByteArray objRecord(quint16 id) {
    QByteArray b;
    put16(b, 0x0015); // FtCmo
    put16(b, 0x0012);
    put16(b, 0x0008); // ot: picture
    put16(b, id);
    put16(b, 0x0011); // fLocked, fPrint
    b.append(12, '\0');
    put16(b, 0x0007); // FtCf
    put16(b, 0x0002);
    put16(b, 0x0009); // cf: a bitmap
    put16(b, 0x0008); // FtPioGrbit
    put16(b, 0x0002);
    put16(b, 0x0001); // fAutoPict
    put32(b, 0);      // FtEnd
    QByteArray r;
    put16(r, kObj);
    put16(r, quint16(b.size()));
    return r + b;
}

} // namespace

QByteArray drawingGroupRecords(const std::vector<Blip>& blips, size_t shapes) {
    if (shapes == 0) return {};
    const quint32 lastId = kFirstShapeId + quint32(shapes); // the group shape and the pictures
    const quint32 clusters = lastId / kShapesPerCluster;    // 1..clusters are the drawing's

    QByteArray dgg;
    header(dgg, 0, 0, 0xF006, 16 + 8 * clusters); // OfficeArtFDGGBlock
    put32(dgg, lastId + 1);                       // spidMax
    put32(dgg, clusters + 1);                     // cidcl: the clusters and one
    put32(dgg, quint32(shapes + 1));              // cspSaved
    put32(dgg, 1);                                // cdgSaved
    for (quint32 c = 1; c <= clusters; ++c) {
        put32(dgg, kDrawingId);
        put32(dgg, c < clusters ? kShapesPerCluster : lastId % kShapesPerCluster + 1);
    }
    QByteArray store;
    for (const Blip& blip : blips) {
        const QByteArray b = blipRecord(blip);
        header(store, 2, 6, 0xF007, quint32(36 + b.size())); // OfficeArtFBSE of a PNG
        store.append(char(6));                               // btWin32: PNG
        store.append(char(6));                               // btMacOS: PNG
        store.append(blip.uid.left(16).leftJustified(16, '\0'));
        put16(store, 0x00FF); // tag
        put32(store, quint32(b.size()));
        put32(store, blip.references);
        put32(store, 0);       // foDelay: the blip is embedded
        store.append(4, '\0'); // unused1, cbName, unused2, unused3
        store.append(b);
    }
    header(dgg, 0xF, quint16(blips.size()), 0xF001, quint32(store.size()));
    dgg.append(store);

    QByteArray container;
    header(container, 0xF, 0, 0xF000, quint32(dgg.size()));
    container.append(dgg);
    QByteArray out;
    records(out, kMsoDrawingGroup, kMsoDrawingGroup, container);
    return out;
}

QByteArray sheetDrawingRecords(const std::vector<Placed>& shapes) {
    if (shapes.empty()) return {};
    std::vector<QByteArray> pictures;
    pictures.reserve(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i)
        pictures.push_back(pictureShape(kFirstShapeId + 1 + quint32(i), shapes[i]));

    QByteArray group;
    header(group, 1, 0, 0xF009, 16); // OfficeArtFSPGR
    group.append(16, '\0');
    header(group, 2, 0, 0xF00A, 8); // OfficeArtFSP of the group
    put32(group, kFirstShapeId);
    put32(group, 0x0005); // fGroup | fPatriarch
    QByteArray groupShape;
    header(groupShape, 0xF, 0, 0xF004, quint32(group.size()));
    groupShape.append(group);

    quint32 spgrSize = quint32(groupShape.size());
    for (const QByteArray& p : pictures)
        spgrSize += quint32(p.size());
    QByteArray first;
    header(first, 0xF, 0, 0xF002, 16 + 8 + spgrSize); // OfficeArtDgContainer
    header(first, 0, kDrawingId, 0xF008, 8);          // OfficeArtFDG
    put32(first, quint32(shapes.size() + 1));
    put32(first, kFirstShapeId + quint32(shapes.size()));
    header(first, 0xF, 0, 0xF003, spgrSize); // OfficeArtSpgrContainer
    first.append(groupShape);

    // One MSODRAWING record per shape, ending at its client data, which the OBJ record completes.
    QByteArray out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        records(out, kMsoDrawing, 0x003C, i == 0 ? first + pictures[0] : pictures[i]);
        out.append(objRecord(quint16(i + 1)));
    }
    return out;
}

} // namespace varnelo::report::xls::drawing
