// The operator prompts the core needs: message boxes in the desktop program, standard error in
// varneloctl, a recorder in the tests.
#pragma once

#include <QString>
#include <QStringList>

namespace varnelo::app {

class Prompter {
public:
    virtual ~Prompter() = default;
    // The error display: error icon, caption "Varnelo", one OK button. The text is final
    // (see errorDisplayText).
    virtual void showError(const QString& text) = 0;
    // The report engine's error box: caption "Hata", "Aşağıdaki hata(lar) oluştu:" and the messages.
    virtual void showEngineErrors(const QStringList& messages) = 0;
    // A confirmation with the information icon and the buttons Yes and No; true for Yes.
    virtual bool confirm(const QString& question) = 0;
};

// The error display's text: a full stop is appended when the message's last character has a
// code above that of the full stop (letters, digits, '?'), not after '.' or '!'.
QString errorDisplayText(const QString& message);

// The text of the engine's error box.
QString engineErrorText(const QStringList& messages);

inline const QString kProductName = QStringLiteral("Varnelo");

} // namespace varnelo::app
