// OLE previews are found in outside data: every cut of a stored preview stays in bounds and gives
// either the whole picture or none.
#include "report/template/OleObject.h"

#include "report/TemplateTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::PropBuilder;

TEST(OleObject, CutPreviewsGiveNoPictureAndStayInBounds) {
    // A bare 2 x 2 bitmap of 32 bits after some container bytes.
    QByteArray dib =
        PropBuilder().le<quint32>(40).le<qint32>(2).le<qint32>(2).le<quint16>(1).le<quint16>(32).bytes();
    dib.append(QByteArray(24, '\0')); // no compression, sizes and colours unset
    for (int i = 0; i < 4; ++i)
        dib.append("\x10\x20\x30\xFF", 4);
    const QByteArray blob = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(16, '\x28') + dib;
    const QByteArray stream = PropBuilder().name("OleObject").binary(blob).byte(0).bytes();

    PictureData whole;
    readOlePreview(QString::fromLatin1(stream.toHex()), whole);
    EXPECT_EQ(whole.storedAs, u"OLE"_s);
    EXPECT_EQ(whole.format, u"bmp"_s);
    EXPECT_EQ(whole.image().size(), QSize(2, 2));
    EXPECT_EQ(whole.image().pixelColor(0, 0), QColor(0x30, 0x20, 0x10));

    for (qsizetype cut = 1; cut < stream.size() - 1; ++cut) { // the last byte only ends the stream
        PictureData p;
        readOlePreview(QString::fromLatin1(stream.first(cut).toHex()), p);
        EXPECT_TRUE(p.image().isNull()) << cut;
    }
}
