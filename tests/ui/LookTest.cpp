// The window as the desktop dresses it: Qt's own texts in Turkish, the desktop's font, and
// captions and lines in the palette's colours, readable on a dark one.
#include "ui/Contrast.h"
#include "ui/MainWindowFixture.h"
#include "ui/RibbonGroup.h"
#include "ui/Translations.h"

#include <cmath>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTranslator>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::test::MainWindowTest;

using varnelo::test::contrast;

namespace {

TEST(Translation, QtsOwnTextsAreTurkish) {
    QTranslator* translator = ui::installQtTranslation();
    ASSERT_NE(translator, nullptr) << "qtbase_tr is not installed";
    QMessageBox box(QMessageBox::Question, u"Varnelo"_s, u"?"_s, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), u"&Evet"_s);
    EXPECT_EQ(box.button(QMessageBox::No)->text(), u"&Hayır"_s);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), u"İptal"_s);
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(files.labelText(QFileDialog::LookIn), u"Arama konumu:"_s);
    // Later tests see Qt as it was.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST_F(MainWindowTest, RibbonCaptionsAndLinesFollowThePalette) {
    EXPECT_FALSE(window->testAttribute(Qt::WA_SetFont)) << "the window keeps the desktop's font";
    const QList<QLabel*> captions = window->findChildren<QLabel*>(u"ribbonCaption"_s);
    ASSERT_EQ(captions.size(), 4);
    for (const QColor& background : {QColor(0xef, 0xef, 0xef), QColor(0x35, 0x35, 0x35), QColor(Qt::black)}) {
        SCOPED_TRACE(background.name().toStdString());
        const QPalette palette(background); // text colours to match, as a desktop theme has them
        window->setPalette(palette);
        EXPECT_GE(contrast(ui::ribbonCaptionColor(palette), background), 4.5);
        for (QLabel* caption : captions) {
            window->ribbon()->setCurrentWidget(caption->parentWidget()->parentWidget());
            QTest::qWait(5);
            // The inked pixels of the text, as drawn.
            const QImage image = caption->grab().toImage();
            double best = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    best = std::max(best, contrast(image.pixelColor(x, y), background));
            EXPECT_GE(best, 4.5) << caption->text().toStdString();
            QWidget* group = caption->parentWidget();
            const QImage line = group->grab().toImage();
            EXPECT_EQ(line.pixelColor(line.width() - 1, line.height() / 2).rgb(),
                      palette.color(QPalette::Mid).rgb())
                << caption->text().toStdString();
        }
    }
}

// Nothing of a ribbon page is cut off, whatever size the desktop's font has.
TEST_F(MainWindowTest, RibbonHeightFollowsTheFont) {
    QList<int> heights;
    for (int points : {7, 12, 18}) {
        SCOPED_TRACE(points);
        QFont font = window->font();
        font.setPointSize(points);
        window->setFont(font);
        QTest::qWait(5);
        for (int tab = 0; tab < window->ribbon()->count(); ++tab) {
            QWidget* page = window->ribbon()->widget(tab);
            EXPECT_GE(page->height(), page->minimumSizeHint().height()) << tab;
        }
        heights << window->ribbon()->height();
    }
    EXPECT_LT(heights.first(), heights.last());
}

} // namespace
