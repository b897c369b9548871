// Operator prompts as modal message boxes over the main window.
#pragma once

#include "app/Prompter.h"

class QWidget;

namespace varnelo::ui {

class MessageBoxPrompter final : public app::Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void showError(const QString& text) override;
    void showEngineErrors(const QStringList& messages) override;
    bool confirm(const QString& question) override;

private:
    QWidget* m_parent;
};

} // namespace varnelo::ui
