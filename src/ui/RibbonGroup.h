// A group of the ribbon: its controls side by side, its caption under them, a line on its right.
// Caption and line take their colours from the palette, so they read on light and dark desktops.
#pragma once

#include <QColor>

class QFrame;
class QLayout;
class QPalette;
class QString;

namespace varnelo::ui {

QFrame* ribbonGroup(const QString& caption, QLayout* content);

// Subdued beside the controls, yet readable: mostly the text colour, a little of the window's.
QColor ribbonCaptionColor(const QPalette& palette);

} // namespace varnelo::ui
