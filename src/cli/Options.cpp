#include "cli/Options.h"

using namespace Qt::StringLiterals;

namespace varnelo::cli {

void Options::parse(const QStringList& arguments) {
    QStringList argv{m_command};
    argv << arguments;
    const bool parsed = m_parser.parse(argv);
    // --help wins over a mistake elsewhere on the line: that is when it is wanted most.
    if (m_parser.isSet(m_help) || arguments.contains(u"--help"_s) || arguments.contains(u"-h"_s))
        throw HelpRequested{helpText()};
    if (!m_takesJson && arguments.contains(u"--json"_s)) throw UsageError(m_command + u" takes no --json"_s);
    if (!parsed) throw UsageError(m_parser.errorText());
}

QStringList Options::positional(qsizetype count) const {
    const QStringList arguments = positional();
    if (arguments.size() > count) throw UsageError(u"unexpected argument '%1'"_s.arg(arguments.at(count)));
    if (arguments.size() < count)
        throw UsageError(count == 1 ? u"missing argument"_s : u"expected %1 arguments"_s.arg(count));
    return arguments;
}

namespace {

// The description reads "ARGUMENTS  summary"; the usage line is built from its first half.
QString usageOf(const QString& command, const QString& description) {
    const QString synopsis = description.left(description.indexOf(u"  "_s)).trimmed();
    return u"usage: varneloctl "_s + command + (synopsis.isEmpty() ? QString() : u' ' + synopsis);
}

} // namespace

QString Options::usageLine(const Command& command) {
    return usageOf(command.name(), command.description());
}

QString Options::helpText() const {
    const qsizetype split = m_description.indexOf(u"  "_s);
    QString text = usageOf(m_command, m_description);
    text += u'\n' + m_description.mid(split + 2).trimmed() + u"\n\noptions:\n"_s;
    QStringList names;
    qsizetype width = 0;
    for (const QCommandLineOption& option : m_options) {
        QStringList spelled;
        for (const QString& name : option.names())
            spelled << (name.size() == 1 ? u"-"_s : u"--"_s) + name;
        QString name = spelled.join(u", "_s);
        if (!option.valueName().isEmpty()) name += u' ' + option.valueName();
        width = qMax(width, name.size());
        names << name;
    }
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        const QCommandLineOption& option = m_options.at(i);
        text += u"  "_s + names.at(i).leftJustified(width + 2) + option.description();
        if (!option.defaultValues().isEmpty())
            text += u" (default: "_s + option.defaultValues().join(u", "_s) + u')';
        text += u'\n';
    }
    return text;
}

} // namespace varnelo::cli
