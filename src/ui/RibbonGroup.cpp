#include "ui/RibbonGroup.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

// The colour is worked out at each paint, so a palette change of the desktop reaches it.
class Caption final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, ribbonCaptionColor(palette));
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), int(alignment()), palette, isEnabled(), text(),
                              QPalette::WindowText);
    }
};

class Group final : public QFrame {
public:
    Group() { setObjectName(u"ribbonGroup"_s); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    }
};

} // namespace

QColor ribbonCaptionColor(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    constexpr float share = 0.75f;
    return QColor::fromRgbF(text.redF() * share + window.redF() * (1 - share),
                            text.greenF() * share + window.greenF() * (1 - share),
                            text.blueF() * share + window.blueF() * (1 - share));
}

QFrame* ribbonGroup(const QString& caption, QLayout* content) {
    auto* frame = new Group;
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(4, 2, 6, 0);
    box->setSpacing(0);
    box->addLayout(content);
    box->addStretch();
    auto* label = new Caption(caption);
    label->setObjectName(u"ribbonCaption"_s);
    label->setAlignment(Qt::AlignHCenter);
    box->addWidget(label);
    return frame;
}

} // namespace varnelo::ui
