// A Compound File (the container of Excel 97-2003 workbooks) holding one stream. Written by hand:
// the container is fixed byte for byte by [MS-CFB] and no maintained library on our platform
// writes it. Only what a single "Workbook" stream needs: version 3, 512-byte sectors, the FAT
// (with DIFAT sectors past 109 FAT sectors), one directory sector, no mini stream ([MS-CFB] 2.2
// header, 2.3 sectors, 2.5 DIFAT, 2.6 directory).
#pragma once

#include <QByteArray>
#include <QString>

namespace varnelo::report::cfb {

// The whole file: a compound file whose root holds the stream `name` with `data`. Streams below
// the mini-stream cutoff (4096 bytes) are padded with zeros up to it, so no mini stream is needed.
QByteArray singleStreamFile(const QString& name, QByteArray data);

} // namespace varnelo::report::cfb
