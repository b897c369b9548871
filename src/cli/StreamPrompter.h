// Operator prompts of varneloctl: errors go to standard error, questions are answered yes
// (a subcommand is the operator's explicit request).
#pragma once

#include "app/Prompter.h"

#include <QTextStream>

namespace varnelo::cli {

class StreamPrompter final : public app::Prompter {
public:
    explicit StreamPrompter(QTextStream& err) : m_err(err) {}

    void showError(const QString& text) override {
        m_err << text << Qt::endl;
        m_errorShown = true;
    }
    void showEngineErrors(const QStringList& messages) override {
        m_err << app::engineErrorText(messages) << Qt::endl;
        m_engineErrorShown = true;
    }
    bool confirm(const QString&) override { return true; }

    bool errorShown() const { return m_errorShown; }
    bool engineErrorShown() const { return m_engineErrorShown; }

private:
    QTextStream& m_err;
    bool m_errorShown = false;
    bool m_engineErrorShown = false;
};

} // namespace varnelo::cli
