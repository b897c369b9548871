// The one exception type of the program: it carries the operator's message, exactly as the
// error display or the engine's error box shows it.
#pragma once

#include <exception>
#include <QString>

namespace varnelo {

class Error : public std::exception {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace varnelo
