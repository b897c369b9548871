#include "ui/MessageBoxPrompter.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

void MessageBoxPrompter::showError(const QString& text) {
    QMessageBox::critical(m_parent, app::kProductName, text);
}

void MessageBoxPrompter::showEngineErrors(const QStringList& messages) {
    QMessageBox::critical(m_parent, u"Hata"_s, app::engineErrorText(messages));
}

bool MessageBoxPrompter::confirm(const QString& question) {
    QMessageBox box(QMessageBox::Information, app::kProductName, question, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    return box.exec() == QMessageBox::Yes;
}

} // namespace varnelo::ui
