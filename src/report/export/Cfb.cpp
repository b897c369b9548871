#include "report/export/Cfb.h"

#include <cstring>
#include <QtEndian>

namespace varnelo::report::cfb {

namespace {

constexpr int kSector = 512;
constexpr quint32 kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD,
                  kDifatSector = 0xFFFFFFFC, kNoStream = 0xFFFFFFFF;
constexpr int kMiniCutoff = 4096;
constexpr int kHeaderDifat = 109;

void put16(char* p, quint16 v) {
    qToLittleEndian(v, p);
}
void put32(char* p, quint32 v) {
    qToLittleEndian(v, p);
}

// One 128-byte directory entry ([MS-CFB] 2.6.1).
void directoryEntry(char* e, const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
    std::memset(e, 0, 128);
    const qsizetype units = std::min<qsizetype>(name.size(), 31);
    for (qsizetype i = 0; i < units; ++i)
        put16(e + 2 * i, name.at(i).unicode());
    put16(e + 64, quint16(units == 0 ? 0 : (units + 1) * 2));
    e[66] = char(type);
    e[67] = type == 0 ? 0 : 1; // black
    put32(e + 68, kNoStream);
    put32(e + 72, kNoStream);
    put32(e + 76, child);
    put32(e + 116, start);
    put32(e + 120, size);
}

} // namespace

QByteArray singleStreamFile(const QString& name, QByteArray data) {
    if (data.size() < kMiniCutoff) data.append(kMiniCutoff - data.size(), '\0');
    const quint32 streamSize = quint32(data.size());
    const quint32 n = quint32((data.size() + kSector - 1) / kSector); // stream sectors
    quint32 fat = 1, difat = 0;
    for (;;) {
        const quint32 total = n + 1 + fat + difat;
        const quint32 f = (total + 127) / 128;
        const quint32 d = f > kHeaderDifat ? (f - kHeaderDifat + 126) / 127 : 0;
        if (f == fat && d == difat) break;
        fat = f;
        difat = d;
    }
    const quint32 dirSector = n, firstFat = n + 1, firstDifat = n + 1 + fat;
    const quint32 sectors = n + 1 + fat + difat;

    QByteArray file(qsizetype(kSector) * (sectors + 1), '\0');
    char* h = file.data();
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h, signature, 8);
    put16(h + 0x18, 0x003E);
    put16(h + 0x1A, 0x0003);
    put16(h + 0x1C, 0xFFFE);
    put16(h + 0x1E, 9);
    put16(h + 0x20, 6);
    put32(h + 0x2C, fat);
    put32(h + 0x30, dirSector);
    put32(h + 0x38, kMiniCutoff);
    put32(h + 0x3C, kEndOfChain);
    put32(h + 0x40, 0);
    put32(h + 0x44, difat ? firstDifat : kEndOfChain);
    put32(h + 0x48, difat);
    for (quint32 i = 0; i < kHeaderDifat; ++i)
        put32(h + 0x4C + 4 * i, i < fat ? firstFat + i : kFree);

    auto sector = [&](quint32 s) { return file.data() + qsizetype(kSector) * (s + 1); };
    std::memcpy(sector(0), data.constData(), data.size());

    char* dir = sector(dirSector);
    directoryEntry(dir, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    directoryEntry(dir + 128, name, 2, kNoStream, 0, streamSize);
    directoryEntry(dir + 256, QString(), 0, kNoStream, 0, 0);
    directoryEntry(dir + 384, QString(), 0, kNoStream, 0, 0);

    auto setFat = [&](quint32 s, quint32 next) { put32(sector(firstFat + s / 128) + 4 * (s % 128), next); };
    for (quint32 s = 0; s < fat * 128; ++s)
        setFat(s, kFree);
    for (quint32 s = 0; s < n; ++s)
        setFat(s, s + 1 < n ? s + 1 : kEndOfChain);
    setFat(dirSector, kEndOfChain);
    for (quint32 i = 0; i < fat; ++i)
        setFat(firstFat + i, kFatSector);
    for (quint32 i = 0; i < difat; ++i) {
        setFat(firstDifat + i, kDifatSector);
        char* d = sector(firstDifat + i);
        for (quint32 k = 0; k < 127; ++k) {
            const quint32 f = kHeaderDifat + i * 127 + k;
            put32(d + 4 * k, f < fat ? firstFat + f : kFree);
        }
        put32(d + 4 * 127, i + 1 < difat ? firstDifat + i + 1 : kEndOfChain);
    }
    return file;
}

} // namespace varnelo::report::cfb
