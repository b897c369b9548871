// OLE objects: the linked or embedded document itself cannot be shown here, but the container
// keeps a preview of it. A bitmap, PNG or JPEG preview is drawn as a picture.
#pragma once

#include "report/template/Template.h"

namespace varnelo::report {

// Looks through the binary values of the object's PropData for a preview. Found and decodable:
// p.imageBytes/p.format hold it as an image file. A metafile-only preview leaves imageBytes empty
// with format "emf" or "wmf". storedAs is "OLE" whenever PropData holds data.
void readOlePreview(const QString& propData, PictureData& p);

} // namespace varnelo::report
