// The program's core over an application directory, started as the desktop program starts it,
// with its prompts on standard error.
#pragma once

#include "app/Shell.h"
#include "cli/Command.h"
#include "cli/StreamPrompter.h"

namespace varnelo::cli {

// Removes what killed runs left: the temporary files of saves of the tables and the settings
// file, and the export folders of sends whose process has ended.
void removeLeftovers(const app::Shell& shell);

class Session {
public:
    enum class Sending { Off, On };

    // Runs the start-up sequence; started() is false when it showed an error.
    Session(const QString& dirOption, Io io, Sending sending = Sending::Off);

    bool started() const { return m_started; }
    app::Shell& shell() { return m_shell; }
    StreamPrompter& prompter() { return m_prompter; }

private:
    StreamPrompter m_prompter;
    app::Shell m_shell;
    bool m_started;
};

} // namespace varnelo::cli
