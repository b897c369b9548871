// The parsed form of a template script, shared by its parser (ScriptParser.cpp) and its runner
// (ScriptRun.cpp) and by nothing else. Expressions are ExpressionNodes, the report expressions' own
// operators and functions among them; the nodes only scripts have evaluate with a Runner as their
// context. Names are resolved while parsing: a variable is a slot of its frame or of the globals.
#pragma once

#include "report/expressions/ExpressionTree.h"
#include "report/expressions/Script.h"

#include <vector>

namespace varnelo::report::script {

using namespace Qt::StringLiterals;
using expr::NodePtr;

enum class Type { Variant, Int, Float, String, Bool };

struct TypeSpec {
    Type type = Type::Variant;
    bool isArray = false;
    bool dynamic = false; // array of T: empty until SetLength, indexed from 0
    int low = 0, high = -1;
};

struct Slot {
    QVariant value;
    TypeSpec type;
    QVariantList items; // an array's elements
};

class Runner;

// A place a value can be stored in: variables, array elements, members of host objects.
class Assignable {
public:
    virtual ~Assignable() = default;
    virtual void assign(Runner& r, const QVariant& v) const = 0;
};

Runner& runnerOf(ExpressionContext& ctx);

class SlotNode : public ExpressionNode, public Assignable {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    void assign(Runner& r, const QVariant& v) const override;
    bool global = false;
    int index = 0;
    QString name;
};

class IndexNode : public ExpressionNode, public Assignable {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    void assign(Runner& r, const QVariant& v) const override;
    NodePtr base;
    std::vector<NodePtr> index;
};

class MemberNode : public ExpressionNode, public Assignable {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    void assign(Runner& r, const QVariant& v) const override;
    NodePtr base;
    QString name;
};

// A name the script does not declare: a member of a `with` object, else the host's. Inside a
// `with`, a script variable of the same name (fallback) serves when the object has no such member.
class HostNameNode : public ExpressionNode, public Assignable {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    void assign(Runner& r, const QVariant& v) const override;
    QString name;
    bool inWith = false;
    NodePtr fallback;
};

class UserCallNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    int routine = 0;
    std::vector<NodePtr> args;
};

// A method of a host object, or (base null) a method of a `with` object or a routine of the host.
class MethodCallNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    NodePtr base;
    QString name;
    std::vector<NodePtr> args;
    bool inWith = false;
};

// TStringList and TList objects a script creates, shared by every variable that holds them.
struct ScriptList {
    bool strings = true; // TStringList; else TList
    QVariantList items;
    bool sorted = false;
    bool freed = false;
};
using ListPtr = std::shared_ptr<ScriptList>;

class CreateListNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    bool strings = true;
};

bool isList(const QVariant& v);
bool isListMember(const QString& name);
QVariant listMember(Runner& r, const QVariant& list, const QString& name);
void setListMember(Runner& r, const QVariant& list, const QString& name, const QVariant& v);
// nullopt: no such method
std::optional<QVariant> listCall(Runner& r, const QVariant& list, const QString& name,
                                 const QVariantList& args);
// property: Strings, Items, or empty for the list's default one (SL[i])
QVariant listIndex(Runner& r, const QVariant& list, const QString& property, const QVariant& index);
void setListIndex(Runner& r, const QVariant& list, const QString& property, const QVariant& index,
                  const QVariant& v);

enum class Builtin {
    Inc,
    Dec,
    Delete,
    Insert,
    SetLength,
    Length,
    High,
    Low,
    DaysInMonth,
    DaysInAMonth,
    ShowMessage,
    InputBox,
    Odd,
    Sqr,
    Assigned,
    Cast, // TfrxMemoView(Sender): the object itself
};

class BuiltinNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    Builtin fn = Builtin::Inc;
    std::vector<NodePtr> args;
};

// <ds."Field">, <Variable>, <Line> in code: a report expression of its own.
class ReferenceNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override { return expression.evaluate(ctx); }
    Expression expression;
};

// --- statements ------------------------------------------------------------------------------

enum class Flow { Normal, Break, Continue, Exit };

class Stmt {
public:
    virtual ~Stmt() = default;
    virtual Flow exec(Runner& r) const = 0;
    int line = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;

class Block : public Stmt {
public:
    Flow exec(Runner& r) const override;
    std::vector<StmtPtr> body;
};

class AssignStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr target; // an Assignable
    NodePtr value;
};

class ExprStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr call;
};

class IfStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr condition;
    StmtPtr then, otherwise;
};

class CaseStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    struct Label {
        NodePtr from, to; // to null: one value
    };
    struct Branch {
        std::vector<Label> labels;
        StmtPtr body;
    };
    NodePtr selector;
    std::vector<Branch> branches;
    StmtPtr otherwise;
};

class ForStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr variable; // an Assignable
    NodePtr from, to;
    bool down = false;
    StmtPtr body;
};

class WhileStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr condition;
    StmtPtr body;
};

class RepeatStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    Block body;
    NodePtr condition;
};

class WithStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    NodePtr object;
    StmtPtr body;
};

class JumpStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    Flow flow = Flow::Break;
};

class TryStmt : public Stmt {
public:
    Flow exec(Runner& r) const override;
    Block body, handler;
    bool isFinally = false;
};

// --- routines and the whole script -------------------------------------------------------------

struct Param {
    QString name;
    bool byRef = false;
};

struct Routine {
    QString name;
    bool isFunction = false;
    std::vector<Param> params;
    // Slot 0 is Result, then the parameters, then the local variables.
    std::vector<TypeSpec> frameTypes;
    Block body;
    bool defined = false;
    int line = 0;
    std::vector<const AggregateNode*> aggregates; // SUM(...) and the like in its code
};

struct Initializer {
    int global;
    NodePtr value;
};

} // namespace varnelo::report::script

Q_DECLARE_METATYPE(varnelo::report::script::ListPtr)

namespace varnelo::report {

struct Script::Impl {
    std::vector<script::Routine> routines;
    QHash<QString, int> routineIndex; // lower-case name
    std::vector<script::Slot> globals;
    QHash<QString, int> globalIndex; // lower-case name
    std::vector<script::Initializer> initializers;
    script::Block main;
    bool empty = true;
    qint64 stepLimit = Script::kDefaultStepLimit;
    QList<Script::Use> uses;
};

} // namespace varnelo::report

namespace varnelo::report::script {

// Walks a script's tree for one entry (the main block, a handler).
class Runner final : public ExpressionContext {
public:
    Runner(Script::Impl& s, ScriptHost& h) : script(s), host(h) {}

    QVariant field(const QString& alias, const QString& fieldName) override {
        return host.context().field(alias, fieldName);
    }
    std::optional<QVariant> variable(const QString& name) override;
    QVariant systemVariable(SystemVariable which) override { return host.context().systemVariable(which); }
    QVariant aggregate(const AggregateNode& node) override { return host.context().aggregate(node); }
    const FormatSettings& formatSettings() const override { return host.context().formatSettings(); }

    void step(int line);
    QVariant callRoutine(int index, const std::vector<NodePtr>& args);
    QVariant callRoutine(int index, const QVariantList& args);
    Slot& slot(bool global, int index) {
        return global ? script.globals[size_t(index)] : (*frame)[size_t(index)];
    }
    QVariant convert(const QVariant& v, Type t);

    Script::Impl& script;
    ScriptHost& host;
    std::vector<Slot>* frame = nullptr;
    std::vector<QVariant> withObjects;
    std::vector<Slot> lastFrame; // the frame of the routine that just returned: its var parameters
    qint64 steps = 0;
    int depth = 0;
};

// A runtime error with the script line it happened on; it becomes a varnelo::Error at the entry.
struct LineError {
    int line;
    QString message;
};

void initSlot(Slot& s, const TypeSpec& t);

} // namespace varnelo::report::script
