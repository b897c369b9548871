// Parses the input as a template script and runs its main block and every routine it names against
// a host that knows one object: nothing may crash, hang or overflow the stack; bad input ends in
// varnelo::Error only.
#include "common/Error.h"
#include "report/expressions/Expression.h"
#include "report/expressions/Script.h"

#include <cstddef>
#include <cstdint>
#include <QDateTime>
#include <QHash>
#include <QString>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

namespace {

// Any field other than Amount is text, so scripts meet strings where they may expect numbers;
// Amount is negative and has a fraction.
class FuzzContext : public ExpressionContext {
public:
    QVariant field(const QString&, const QString& name) override {
        return name == u"Amount"_s ? QVariant(-12.5) : QVariant(u"Ayşe"_s);
    }
    std::optional<QVariant> variable(const QString& name) override {
        if (name == u"Rate"_s) return QVariant(1.5);
        return std::nullopt;
    }
    QVariant systemVariable(SystemVariable which) override {
        if (which == SystemVariable::Date) return QDate(2024, 3, 5);
        return 1;
    }
    QVariant aggregate(const AggregateNode&) override { return 42; }
    const FormatSettings& formatSettings() const override { return settings; }
    FormatSettings settings;
};

// Memo1 with a few members, and Report.Variables.
class FuzzHost : public ScriptHost {
public:
    ExpressionContext& context() override { return ctx; }
    // The references are pairs of this host's own: {0, 0} is Memo1, {1, 0} is Report and {1, 1} is
    // Report.Variables, which member() returns. Names match in any letter case.
    std::optional<QVariant> name(const QString& name) override {
        if (name.compare(u"Memo1"_s, Qt::CaseInsensitive) == 0) return QVariant::fromValue(ScriptRef{0, 0});
        if (name.compare(u"Report"_s, Qt::CaseInsensitive) == 0) return QVariant::fromValue(ScriptRef{1, 0});
        return std::nullopt;
    }
    QVariant member(const ScriptRef& self, const QString& name) override {
        if (self.object == 1 && name.compare(u"Variables"_s, Qt::CaseInsensitive) == 0)
            return QVariant::fromValue(ScriptRef{1, 1});
        // Keys are kept in lower case, so Text and TEXT find the same entry. Only object 0 has
        // members, and anything else throws the error type the fuzzer accepts.
        const auto it = members.constFind(name.toLower());
        if (self.object != 0 || it == members.cend()) throw varnelo::Error(u"unknown member"_s);
        return *it;
    }
    void setMember(const ScriptRef& self, const QString& name, const QVariant& value) override {
        // Limits the table, so that a script inventing names in a loop cannot fill the memory.
        if (self.object != 0 || members.size() > 64) throw varnelo::Error(u"unknown member"_s);
        members.insert(name.toLower(), value);
    }
    std::optional<QVariant> call(const ScriptRef*, const QString&, const QVariantList&) override {
        return std::nullopt;
    }
    QVariant index(const ScriptRef&, const QVariantList& index) override {
        // Only the first index counts, and an unknown name reads as null. Unlike members, these
        // names are case-sensitive.
        return index.isEmpty() ? QVariant() : variables.value(index[0].toString());
    }
    void setIndex(const ScriptRef&, const QVariantList& index, const QVariant& value) override {
        if (!index.isEmpty() && variables.size() < 64) variables.insert(index[0].toString(), value);
    }

    FuzzContext ctx;
    QHash<QString, QVariant> members{{u"text"_s, u"x"_s}, {u"visible"_s, true}, {u"color"_s, 0}};
    QHash<QString, QVariant> variables;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Script script;
    try {
        // Without a parsed script there is nothing to run, so a parse error ends the input here.
        script = Script::parse(text);
    } catch (const varnelo::Error&) {
        return 0;
    }
    // Set before anything runs, because the input may hold a loop without end.
    script.setStepLimit(20'000); // the limit itself is what is tested, not the time it buys
    // One host serves the main block and the calls after it, so routines see the members and
    // variables that earlier code changed. The next input starts with a new one.
    FuzzHost host;
    try {
        script.runMain(host);
    } catch (const varnelo::Error&) {
    }
    for (const Script::Use& use : script.uses()) {
        // The script may also call names it does not define; those are skipped, as there is no
        // routine to start.
        if (use.kind != Script::Use::Kind::Call || !script.hasRoutine(use.name)) continue;
        // Each call has its own try, so a routine that fails does not keep the later ones from
        // running. It is passed one argument, Memo1, whatever parameters it declares.
        try {
            script.call(host, use.name, {QVariant::fromValue(ScriptRef{0, 0})});
        } catch (const varnelo::Error&) {
        }
    }
    return 0;
}
