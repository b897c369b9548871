// One class per subcommand. Each gets its arguments (without the program and command names),
// writes to the given streams and returns the exit code.
#pragma once

#include "app/Folders.h"

#include <memory>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

namespace varnelo::cli {

struct Io {
    QTextStream& out;
    QTextStream& err;
};

class Command {
public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual int execute(const QStringList& arguments, Io io) = 0;

    static std::vector<std::unique_ptr<Command>> all();
    // The settings file and the data folder by the folder rules (--dir, portable, XDG), from
    // --dir's text and the executable's folder. Creates nothing; raises on a missing --dir.
    static app::Folders folders(const QString& dirOption);
};

} // namespace varnelo::cli
