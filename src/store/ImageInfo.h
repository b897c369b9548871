// What a table image declares about itself: its version and its field table, so that any image
// can be shown without knowing the table it came from.
#pragma once

#include "store/MemTable.h"

namespace varnelo::store {

struct ImageLayout {
    double version = 0;     // 0 for an image without a header
    QList<FieldDef> fields; // text sizes as declared (older layouts store them one larger)
};

// Raises "Invalid stream format" for a name longer than 255; a cut or empty field table gives
// the fields read so far.
ImageLayout describeImage(const QByteArray& image);

} // namespace varnelo::store
