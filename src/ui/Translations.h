// Qt's own texts (standard buttons, the file dialog) in Turkish, the language of the interface.
#pragma once

class QTranslator;

namespace varnelo::ui {

// Loads qtbase_tr from Qt's translations folder and installs it in the application, which owns
// it. nullptr when the translation is not installed on this system: Qt's texts stay English.
QTranslator* installQtTranslation();

} // namespace varnelo::ui
