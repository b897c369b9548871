// Template scripts: the Pascal-like language of a template's ScriptText, parsed once per report run
// and run by walking its tree. Its expressions share the operators and functions of the report
// expressions; names the script does not declare (report objects, Report, Engine, report variables)
// are asked of a ScriptHost, which the layout engine implements.
#pragma once

#include "report/expressions/Expression.h"

#include <memory>
#include <optional>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

namespace varnelo::report {

struct Template;

// An object of the report as the script holds it (a memo, a band, Report, Engine, a memo's Font):
// numbers only the host gives meaning to.
struct ScriptRef {
    int object = -1;
    int part = 0; // 0: the object itself; else a sub-object (Font, Frame, Variables...) of the host's
    bool operator==(const ScriptRef&) const = default;
};

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // Fields, <Variables> and system variables read by the script's expressions.
    virtual ExpressionContext& context() = 0;
    // A name the script does not declare; nullopt when the report does not know it either.
    virtual std::optional<QVariant> name(const QString& name) = 0;
    // Members of host objects; an unknown member throws varnelo::Error. A member that is a method
    // without arguments (Engine.NewPage) runs when it is read.
    virtual QVariant member(const ScriptRef& self, const QString& name) = 0;
    virtual void setMember(const ScriptRef& self, const QString& name, const QVariant& value) = 0;
    // self null: a routine of the report (Set, Get); nullopt when there is none of that name.
    virtual std::optional<QVariant> call(const ScriptRef* self, const QString& name,
                                         const QVariantList& args) = 0;
    // Object[index] (Report.Variables['X']).
    virtual QVariant index(const ScriptRef& self, const QVariantList& index);
    virtual void setIndex(const ScriptRef& self, const QVariantList& index, const QVariant& value);
};

class Script {
public:
    Script();
    ~Script();
    Script(Script&&) noexcept;
    Script& operator=(Script&&) noexcept;

    // Throws varnelo::Error naming the line and column of a syntax error.
    static Script parse(const QString& source);

    // No declarations and an empty main block (or none at all).
    bool isEmpty() const;
    // The main block; global variables are set to their initial values first. Runtime errors are
    // varnelo::Error naming the script line.
    void runMain(ScriptHost& host);
    bool hasRoutine(const QString& name) const;
    // Runs a procedure (an event handler); arguments beyond its parameters are dropped, missing
    // ones are empty.
    QVariant call(ScriptHost& host, const QString& routine, const QVariantList& args);
    // A global variable's value (an array as a list of its elements); nullopt for no such global.
    std::optional<QVariant> global(const QString& name) const;
    // Element of a global array by its declared index.
    std::optional<QVariant> globalElement(const QString& name, const QVariant& index) const;

    // The aggregates (SUM(...) and the like) a routine's code reads: they add up over the band whose
    // handler the routine is, as if written in one of its memos.
    QList<const AggregateNode*> aggregates(const QString& routine) const;
    bool hasAggregate(const AggregateNode* node) const;

    // Statements and loop rounds one entry (the main block, one handler) may run before it is cut off.
    void setStepLimit(qint64 steps);
    static constexpr qint64 kDefaultStepLimit = 5'000'000;

    // "Name.Member" chains, object creations, routines and types the script uses, each once with its
    // first line: what a host looks at to tell what it does not support.
    struct Use {
        enum class Kind { Member, Call, Create, Type };
        Kind kind;
        QString receiver; // the name before the member (a variable, a cast's object, Sender); else empty
        QString name;     // member path ("Font.Color"), routine or type
        int line = 0;
    };
    QList<Use> uses() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// What of the template's script the engine does not run: one line each; a script that does not
// parse gives its parse error. Empty for no script or one the engine runs in full.
QStringList unsupportedScriptFeatures(const Template& t);

// The members a script may read or set on the template's objects; the engine and the check share it.
bool scriptMemberSupported(const QString& className, const QString& memberPath);

} // namespace varnelo::report

Q_DECLARE_METATYPE(varnelo::report::ScriptRef)
