// The template's script inside the engine: what the script's names mean (report objects, bands,
// Report, Engine) and the objects it changes. A run with a script works on its own copy of the
// template, so a colour a handler sets stays until a handler sets another, as in the designer.
#pragma once

#include "report/expressions/Script.h"
#include "report/template/Template.h"

#include <QHash>
#include <vector>

namespace varnelo::report::engine {

class Engine;
struct CompiledObject;
struct CompiledBand;

class ScriptBridge final : public ScriptHost {
public:
    // The template is the run's own copy, which the engine walks.
    ScriptBridge(Engine& engine, Template& t, Script script);

    ExpressionContext& context() override;
    std::optional<QVariant> name(const QString& name) override;
    QVariant member(const ScriptRef& self, const QString& name) override;
    void setMember(const ScriptRef& self, const QString& name, const QVariant& value) override;
    std::optional<QVariant> call(const ScriptRef* self, const QString& name,
                                 const QVariantList& args) override;
    QVariant index(const ScriptRef& self, const QVariantList& index) override;
    void setIndex(const ScriptRef& self, const QVariantList& index, const QVariant& value) override;

    // The routine an On* attribute names, when the script has it; else empty.
    QString handler(const AttributeMap& attributes, const QString& event) const;
    // Runs a handler with Sender (a ReportObject, a Band or nothing); errors go to the engine's list.
    void fire(const QString& routine, const void* sender);
    void compiled(CompiledObject& co);
    // The dialog pages as an unattended run goes through them: each page's OnActivate, then the
    // OnClick of its button that closes it with OK.
    void runDialogs();

    Script script;
    QHash<QString, QVariant> values; // report variables the script set, lower-case name

private:
    struct Target {
        enum class Kind { Object, Band, Report, Engine, Control, Dialog } kind;
        ReportObject* object = nullptr;
        Band* band = nullptr;
        DialogControl* control = nullptr;
        DialogPage* dialog = nullptr;
    };
    Engine& m_engine;
    Template& m_template;
    std::vector<Target> m_targets;
    QHash<QString, int> m_byName;        // lower-case
    QHash<const void*, int> m_byAddress; // ReportObject or Band
    QHash<const ReportObject*, std::vector<CompiledObject*>> m_compiled;

    const Target& target(const ScriptRef& r) const;
    void changed(ReportObject& o, bool recompile);
    CompiledBand* compiledBand(const Band* b) const;
    // EngineScriptParts.cpp: the engine, charts and dialog controls
    QVariant engineMember(const QString& m);
    std::optional<QVariant> engineCall(const ScriptRef& self, const QString& m, const QVariantList& args);
    QVariant chartMember(ReportObject& o, const ScriptRef& self, const QString& m);
    void setChartMember(ReportObject& o, const ScriptRef& self, const QString& m, const QVariant& v);
    std::optional<QVariant> chartCall(ReportObject& o, const ScriptRef& self, const QString& m,
                                      const QVariantList& args);
    QVariant controlMember(const Target& t, const ScriptRef& self, const QString& m);
    void setControlMember(const Target& t, const ScriptRef& self, const QString& m, const QVariant& v);
    std::optional<QVariant> controlCall(const Target& t, const ScriptRef& self, const QString& m,
                                        const QVariantList& args);
};

// Parts of a script's references to an object (ScriptRef::part).
enum ScriptPart {
    SelfPart = 0,
    FontPart,
    FramePart,
    FillPart,
    MemoPart,
    VariablesPart,
    GlobalsPart, // frxGlobalVariables
    SeriesListPart,
    ItemsPart,        // a dialog control's Items
    SeriesPart = 100, // + the series' index
};

} // namespace varnelo::report::engine

// A report variable the script set to an expression (Report.Variables['X'] := '1 + 1').
Q_DECLARE_METATYPE(std::shared_ptr<const varnelo::report::Expression>)
