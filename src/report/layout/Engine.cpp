#include "report/layout/Engine.h"

#include "common/Error.h"
#include "report/layout/Barcode.h"
#include "report/expressions/Expression.h"
#include "report/expressions/ExpressionText.h"
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/Format.h"
#include "report/layout/TextLayout.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <QFile>
#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr int kMaxChildChain = 32;
constexpr int kMaxSubreportDepth = 8;

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct DataNode;
struct GroupNode;

// One template object, its expressions parsed once.
struct CompiledObject {
    const ReportObject* object = nullptr;
    MemoText memoText; // a memo's text with several parts
    Expression single; // the whole text is one expression: its raw value is kept
    bool isSingle = false;
    bool hasSingleFormat = false;
    DisplayFormat singleFormat;
    Expression highlight;
    Expression expression; // check box, barcode, file link
    QImage image;          // embedded picture, decoded once
    bool mentionsTotalPages = false;
    bool stretches = false;
    PreparedItem prototype; // the item before its position and values
};

struct CompiledBand {
    const Band* band = nullptr;
    std::vector<CompiledObject> objects;
    CompiledBand* child = nullptr;
    DataNode* owner = nullptr;                   // the data band it belongs to (itself for data bands)
    GroupNode* group = nullptr;                  // for group headers and footers
    std::vector<const ReportObject*> subreports; // printed at their place once the band is placed
};

struct GroupNode {
    CompiledBand* header = nullptr;
    CompiledBand* footer = nullptr;
    Expression condition;
    QVariant value;
};

struct DataNode {
    CompiledBand* band = nullptr;
    int level = 1;
    DataSet* dataSet = nullptr;
    Expression filter;
    CompiledBand* header = nullptr;
    CompiledBand* footer = nullptr;
    std::deque<GroupNode> groups; // outer first
    int groupFootersMatched = 0;
    std::vector<DataNode*> details;
    int line = 0;
    int lineTotal = 0;
    bool detailsOpened = false;
    bool reopen = false; // a sub-report's master: its query runs again each time the sub-report prints
};

// The compiled bands of one report page. Trees live until the run ends: deferred items and
// aggregates point into them.
struct PageTree {
    const ReportPage* page = nullptr;
    std::deque<CompiledBand> bands;
    std::deque<DataNode> nodes;
    std::vector<DataNode*> masters;
    CompiledBand *title = nullptr, *summary = nullptr, *pageHeader = nullptr, *pageFooter = nullptr;
    CompiledBand *columnHeader = nullptr, *columnFooter = nullptr, *overlay = nullptr;
    std::vector<CompiledObject> pageObjects;
};

// Rows of a data band with several columns: placed side by side, then a new row below.
struct CellRow {
    const CompiledBand* band = nullptr;
    int index = 0; // the next cell in the row
    double top = 0, bottom = 0;
    size_t page = 0;
    double xOffset = 0;
};

struct AggState {
    const AggregateNode* node = nullptr;
    DataNode* source = nullptr;
    double sum = 0;
    bool allInt = true;
    qint64 count = 0;
    QVariant min, max;

    void reset() {
        sum = 0;
        allInt = true;
        count = 0;
        min = max = QVariant();
    }
};

// Values a TotalPages item read the first time, read again when the total is known.
struct Recording {
    QHash<QString, QVariant> fields;
    QHash<const AggregateNode*, QVariant> aggregates;
    int line = 0, lineTotal = 0;
};

struct Deferred {
    size_t page, item;
    const CompiledObject* object;
    int pageNo;
    Recording recording;
};

class Engine final : public ExpressionContext {
public:
    Engine(const Template& t, ReportData& data, const EngineSettings& settings)
        : m_template(t), m_data(data), m_settings(settings) {}

    PrepareResult run();

    // ExpressionContext
    QVariant field(const QString& alias, const QString& fieldName) override;
    std::optional<QVariant> variable(const QString& name) override;
    QVariant systemVariable(SystemVariable which) override;
    QVariant aggregate(const AggregateNode& node) override;
    const FormatSettings& formatSettings() const override { return m_settings.format; }

private:
    void addError(const QString& message) {
        if (!m_errorSet.contains(message)) {
            m_errorSet.insert(message);
            m_result.errors << message;
        }
    }
    Expression parse(const QString& source) {
        if (source.trimmed().isEmpty()) return {};
        try {
            return Expression::parse(source);
        } catch (const Error& e) {
            addError(e.message());
            return {};
        }
    }
    QVariant evaluate(const Expression& e) {
        try {
            return e.evaluate(*this);
        } catch (const Error& err) {
            addError(err.message());
            return {};
        }
    }
    bool truthy(const Expression& e, bool emptyValue) {
        if (e.isEmpty()) return emptyValue;
        const QVariant v = evaluate(e);
        try {
            return value::toBool(v, m_settings.format);
        } catch (const Error& err) {
            addError(err.message());
            return emptyValue;
        }
    }

    DataSet* dataSet(const QString& name);
    void openDataSet(DataNode& node);

    // Compilation
    CompiledObject compile(const ReportObject& o);
    CompiledBand* compileBand(PageTree& tree, const Band& b, int depth = 0);
    PageTree* buildTree(const ReportPage& page, bool subreport);
    PageTree* subreportTree(const QString& pageName);
    void registerAggregates(PageTree& tree, CompiledBand* band, DataNode* host, GroupNode* group,
                            bool resetsWithData);

    // Output
    // Completes a copy of the object's prototype in place: items are large and most are made
    // straight into their page.
    void makeItem(PreparedItem& item, const CompiledObject& co, QPointF origin);
    std::shared_ptr<const BarcodeSymbol> barcode(const ReportObject& o, const QString& data);
    void fillText(PreparedItem& item, const CompiledObject& co);
    // Appends the band's items to out.
    void evaluateBand(CompiledBand& cb, double& height, QPointF origin, std::vector<PreparedItem>& out);
    // Moves the items from index `from` on out of the current page (a band that has to move on).
    std::vector<PreparedItem> takeItems(size_t from);
    void printBand(CompiledBand* cb, double keepBelow = 0, int depth = 0);
    void placeBand(CompiledBand* cb, double y, bool allowDefer);
    void placeAt(CompiledBand* cb, double y, double xOffset) {
        const double saved = m_xOffset;
        m_xOffset = xOffset;
        placeBand(cb, y, true);
        m_xOffset = saved;
    }
    bool printCell(CompiledBand* cb);
    void runSubreports(CompiledBand* cb, double top, size_t page);
    void startPage(bool withTitle);
    void finishPage(bool last);
    void newPage() {
        finishPage(false);
        startPage(false);
    }
    // The next column of a page with columns, else the next page.
    void breakColumnOrPage();
    void startColumn();
    int pageColumns() const { return m_tree && m_tree->page->columns > 1 ? m_tree->page->columns : 1; }
    double columnX(int column) const;
    void updateOffset() { m_xOffset = columnX(m_column) + m_subOffset; }
    void runNode(DataNode& node);
    void closeGroups(DataNode& node, size_t from, int lastRow);
    void accumulate(DataNode& node);
    void resolveTotalPages();

    const Template& m_template;
    ReportData& m_data;
    EngineSettings m_settings;
    PrepareResult m_result;
    QSet<QString> m_errorSet;

    // The page template being printed: its page frame (margins, page and column bands).
    const ReportPage* m_page = nullptr;
    PageTree* m_tree = nullptr;
    std::deque<PageTree> m_trees;
    QHash<QString, PageTree*> m_subreportTrees; // lower-case page name
    QSet<const ReportPage*> m_runningSubreports;
    QSet<DataSet*> m_activeSets; // being walked by a data band: a sub-report does not query them again
    struct Reprint {
        CompiledBand* band;
        double subOffset;
    };
    std::vector<Reprint> m_reprint; // headers printed again after a page break
    std::vector<std::unique_ptr<AggState>> m_aggregates;
    QHash<const AggregateNode*, AggState*> m_aggregateIndex;
    QHash<DataNode*, std::vector<AggState*>> m_accumulate;
    QHash<DataNode*, std::vector<AggState*>> m_resetWithData;
    QHash<GroupNode*, std::vector<AggState*>> m_resetWithGroup;

    // Position
    double m_y = 0, m_bodyTop = 0, m_bodyBottom = 0, m_left = 0;
    double m_xOffset = 0;   // from the left margin: the column's and the sub-report's
    double m_subOffset = 0; // of the sub-reports being printed
    int m_column = 0;
    double m_columnTop = 0, m_columnsBottom = 0;
    CellRow m_cells;
    QHash<QString, std::shared_ptr<const BarcodeSymbol>> m_barcodes;
    bool m_pageOpen = false;
    int m_pageNo = 0;
    int m_totalPages = 0;
    int m_lineTotal = 0;
    DataNode* m_currentNode = nullptr;
    bool m_usedPage = false;

    // Variables and data sets
    QHash<QString, Expression> m_variables; // lower-case name
    QSet<QString> m_evaluatingVariables;
    QHash<QString, DataSet*> m_setCache;
    // Field reads by the address of their alias and field texts (an expression's, a memo's): a
    // row read costs no lookup by name. The texts are kept to tell a reused address.
    struct FieldSlot {
        QString alias, field;
        DataSet* set = nullptr;
        quint64 fieldsVersion = 0;
        int index = -1;
        bool known = false;
    };
    QHash<std::pair<const QString*, const QString*>, FieldSlot> m_fieldSlots;
    bool m_variablesMentionTotalPages = false;
    Recording* m_recording = nullptr;
    const Recording* m_replay = nullptr;
    std::vector<Deferred> m_deferred;
    Expression m_argumentEvaluator = Expression::parse(u"0"_s);
};

// ---------------------------------------------------------------------------------------------
// Context

DataSet* Engine::dataSet(const QString& name) {
    auto it = m_setCache.constFind(name);
    if (it != m_setCache.constEnd()) return *it;
    DataSet* set = m_data.find(name);
    m_setCache.insert(name, set);
    return set;
}

QVariant Engine::field(const QString& alias, const QString& fieldName) {
    auto key = [&] { return alias + QChar(0x1F) + fieldName; };
    if (m_replay) return m_replay->fields.value(key());
    if (m_fieldSlots.size() > 4096) m_fieldSlots.clear(); // texts of passing expressions pile up
    FieldSlot& slot = m_fieldSlots[{&alias, &fieldName}];
    if (!slot.known || slot.alias != alias || slot.field != fieldName) {
        slot = FieldSlot{alias, fieldName, dataSet(alias), 0, -1, true};
        if (slot.set) slot.fieldsVersion = slot.set->fieldsVersion() - 1;
    }
    DataSet* set = slot.set;
    if (!set) throw Error(u"Veri kümesi bulunamadı: %1"_s.arg(alias));
    if (!set->isOpen()) {
        try {
            m_data.open(*set);
        } catch (const Error& e) {
            set->setRows({}, {});
            throw;
        }
    }
    if (slot.fieldsVersion != set->fieldsVersion()) {
        slot.index = set->fieldIndex(fieldName);
        slot.fieldsVersion = set->fieldsVersion();
    }
    const int index = slot.index;
    if (index < 0) {
        if (set->fieldNames().isEmpty())
            return QVariant(); // a set without rows (not defined, or its query failed)
        throw Error(u"%1 veri kümesinde \"%2\" alanı yok"_s.arg(alias, fieldName));
    }
    QVariant v = set->value(index);
    if (m_recording) m_recording->fields.insert(key(), v);
    return v;
}

std::optional<QVariant> Engine::variable(const QString& name) {
    const QString key = name.toLower();
    auto it = m_variables.constFind(key);
    if (it == m_variables.constEnd()) return std::nullopt;
    if (m_evaluatingVariables.contains(key)) throw Error(u"Değişken kendine başvuruyor: %1"_s.arg(name));
    m_evaluatingVariables.insert(key);
    QVariant v;
    try {
        v = it->evaluate(*this);
    } catch (...) {
        m_evaluatingVariables.remove(key);
        throw;
    }
    m_evaluatingVariables.remove(key);
    return v;
}

QVariant Engine::systemVariable(SystemVariable which) {
    switch (which) {
    case SystemVariable::Date:
        return m_settings.now.date();
    case SystemVariable::Time:
        return m_settings.now.time();
    case SystemVariable::Page:
    case SystemVariable::PageHash:
        m_usedPage = true;
        return m_pageNo;
    case SystemVariable::TotalPages:
    case SystemVariable::TotalPagesHash:
        return m_totalPages;
    case SystemVariable::Line: {
        int line = m_currentNode ? m_currentNode->line : 0;
        if (m_replay)
            line = m_replay->line;
        else if (m_recording)
            m_recording->line = line;
        return line;
    }
    case SystemVariable::LineHash: {
        int line = m_currentNode ? m_currentNode->lineTotal : 0;
        if (m_replay)
            line = m_replay->lineTotal;
        else if (m_recording)
            m_recording->lineTotal = line;
        return line;
    }
    }
    return {};
}

QVariant Engine::aggregate(const AggregateNode& node) {
    if (m_replay) return m_replay->aggregates.value(&node);
    AggState* s = m_aggregateIndex.value(&node);
    QVariant v;
    if (!s || s->count == 0) {
        v = node.kind == AggregateKind::Min || node.kind == AggregateKind::Max ? QVariant() : QVariant(0);
    } else {
        switch (node.kind) {
        case AggregateKind::Sum:
            v = s->allInt ? QVariant(qint64(s->sum)) : QVariant(s->sum);
            break;
        case AggregateKind::Avg:
            v = s->sum / double(s->count);
            break;
        case AggregateKind::Count:
            v = s->count;
            break;
        case AggregateKind::Min:
            v = s->min;
            break;
        case AggregateKind::Max:
            v = s->max;
            break;
        }
    }
    if (m_recording) m_recording->aggregates.insert(&node, v);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Compilation

PreparedItem prototypeOf(const ReportObject& o, const QImage& image);

CompiledObject Engine::compile(const ReportObject& o) {
    CompiledObject co;
    co.object = &o;
    auto mentions = [](const QString& s) { return s.contains(u"totalpages"_s, Qt::CaseInsensitive); };
    if (const MemoData* m = o.memo()) {
        const QString trimmed = m->text.trimmed();
        co.mentionsTotalPages = mentions(m->text) || (m_variablesMentionTotalPages && m->text.contains(u'['));
        co.stretches = m->stretchMode != StretchMode::None;
        if (m->allowExpressions && o.dataField.isEmpty()) {
            // One expression and nothing else: keep its value for exports that type their cells.
            if (trimmed.startsWith(u'[') && trimmed.endsWith(u']') && trimmed.count(u'[') == 1 &&
                trimmed.count(u']') == 1) {
                QString source;
                DisplayFormat inlineFormat;
                const QString content = trimmed.mid(1, trimmed.size() - 2);
                co.hasSingleFormat = splitInlineFormat(content, source, inlineFormat);
                if (co.hasSingleFormat)
                    co.singleFormat = inlineFormat;
                else
                    source = content;
                try {
                    co.single = Expression::parse(source);
                    co.isSingle = true;
                } catch (const Error&) {
                    co.isSingle = false; // not an expression by itself: the memo text decides
                }
            }
            if (!co.isSingle) {
                try {
                    co.memoText = MemoText(m->text, true);
                } catch (const Error& e) {
                    addError(e.message());
                }
            }
        }
        if (!m->highlight.condition.isEmpty()) co.highlight = parse(m->highlight.condition);
    } else if (const CheckBoxData* c = o.checkBox()) {
        co.expression = parse(c->expression);
    } else if (const BarcodeData* b = o.barcode()) {
        co.expression = parse(b->expression);
        co.mentionsTotalPages = mentions(b->expression) || mentions(b->text);
        if (b->expression.trimmed().isEmpty() && b->text.contains(u'[')) {
            try {
                co.memoText = MemoText(b->text, true);
            } catch (const Error& e) {
                addError(e.message());
            }
        }
    } else if (const PictureData* p = o.picture()) {
        if (!p->imageBytes.isEmpty())
            co.image = QImage::fromData(p->imageBytes,
                                        p->format.isEmpty() ? nullptr : p->format.toLatin1().constData());
        if (p->fileLink.trimmed().startsWith(u'[')) co.memoText = MemoText(p->fileLink, true);
    }
    co.prototype = prototypeOf(o, co.image);
    return co;
}

CompiledBand* Engine::compileBand(PageTree& tree, const Band& b, int depth) {
    CompiledBand& cb = tree.bands.emplace_back();
    cb.band = &b;
    for (const ReportObject& o : b.objects) {
        if (o.kind == ObjectKind::Subreport) {
            if (o.visible) cb.subreports.push_back(&o);
            continue;
        }
        cb.objects.push_back(compile(o));
    }
    std::stable_sort(cb.subreports.begin(), cb.subreports.end(),
                     [](const ReportObject* a, const ReportObject* b) {
                         return a->rect.top() < b->rect.top() ||
                                (a->rect.top() == b->rect.top() && a->rect.left() < b->rect.left());
                     });
    if (!b.child.isEmpty() && depth < kMaxChildChain) {
        if (const Band* child = tree.page->findBand(b.child); child && child != &b)
            cb.child = compileBand(tree, *child, depth + 1);
    }
    return &cb;
}

PageTree* Engine::subreportTree(const QString& pageName) {
    const QString key = pageName.toLower();
    if (auto it = m_subreportTrees.constFind(key); it != m_subreportTrees.cend()) return *it;
    PageTree* tree = nullptr;
    if (const ReportPage* page = m_template.findPage(pageName))
        tree = buildTree(*page, true);
    else
        addError(u"Alt raporun sayfası bulunamadı: %1"_s.arg(pageName));
    m_subreportTrees.insert(key, tree);
    return tree;
}

PageTree* Engine::buildTree(const ReportPage& page, bool subreport) {
    PageTree& tree = m_trees.emplace_back();
    tree.page = &page;
    for (const ReportObject& o : page.objects)
        if (o.kind != ObjectKind::Subreport) tree.pageObjects.push_back(compile(o));

    std::vector<const Band*> ordered;
    for (const Band& b : page.bands)
        if (b.kind != BandKind::Child) ordered.push_back(&b);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Band* a, const Band* b) { return a->rect.top() < b->rect.top(); });

    std::vector<CompiledBand*> pendingGroups;
    CompiledBand* pendingHeader = nullptr;
    std::vector<DataNode*> stack;
    std::vector<std::pair<CompiledBand*, DataNode*>> hosted; // bands and the node they belong to

    for (const Band* b : ordered) {
        CompiledBand* cb = compileBand(tree, *b);
        switch (b->kind) {
        case BandKind::ReportTitle:
            tree.title = cb;
            break;
        case BandKind::ReportSummary:
            tree.summary = cb;
            break;
        case BandKind::PageHeader:
            tree.pageHeader = cb;
            break;
        case BandKind::PageFooter:
            tree.pageFooter = cb;
            break;
        case BandKind::ColumnHeader:
            tree.columnHeader = cb;
            break;
        case BandKind::ColumnFooter:
            tree.columnFooter = cb;
            break;
        case BandKind::Overlay:
            tree.overlay = cb;
            break;
        case BandKind::Header:
            pendingHeader = cb;
            break;
        case BandKind::GroupHeader:
            pendingGroups.push_back(cb);
            break;
        case BandKind::Footer:
            while (!stack.empty() && stack.back()->footer)
                stack.pop_back();
            if (!stack.empty()) {
                stack.back()->footer = cb;
                cb->owner = stack.back();
            }
            break;
        case BandKind::GroupFooter:
            while (!stack.empty() && (stack.back()->footer ||
                                      stack.back()->groupFootersMatched >= int(stack.back()->groups.size())))
                stack.pop_back();
            if (!stack.empty()) {
                DataNode* n = stack.back();
                GroupNode& g = n->groups[n->groups.size() - 1 - size_t(n->groupFootersMatched++)];
                g.footer = cb;
                cb->owner = n;
                cb->group = &g;
            }
            break;
        default:
            if (!b->isDataBand()) break;
            {
                DataNode& n = tree.nodes.emplace_back();
                n.reopen = subreport && b->dataLevel() == 1;
                n.band = cb;
                n.level = b->dataLevel();
                cb->owner = &n;
                const QString setName = b->dataSetName.isEmpty() ? b->dataSet : b->dataSetName;
                if (!setName.isEmpty()) {
                    n.dataSet = dataSet(setName);
                    if (!n.dataSet && !b->dataSet.isEmpty()) n.dataSet = dataSet(b->dataSet);
                }
                n.filter = parse(b->filter);
                n.header = pendingHeader;
                if (pendingHeader) pendingHeader->owner = &n;
                pendingHeader = nullptr;
                for (CompiledBand* g : pendingGroups) {
                    GroupNode& gn = n.groups.emplace_back();
                    gn.header = g;
                    gn.condition = parse(g->band->condition);
                    g->owner = &n;
                    g->group = &gn;
                }
                pendingGroups.clear();
                while (!stack.empty() && stack.back()->level >= n.level)
                    stack.pop_back();
                if (stack.empty())
                    tree.masters.push_back(&n);
                else
                    stack.back()->details.push_back(&n);
                stack.push_back(&n);
            }
        }
    }

    // Aggregates: each accumulates over its data band and resets where its band begins again.
    for (DataNode& n : tree.nodes) {
        registerAggregates(tree, n.band, &n, nullptr, false);
        registerAggregates(tree, n.header, &n, nullptr, true);
        registerAggregates(tree, n.footer, &n, nullptr, true);
        for (GroupNode& g : n.groups) {
            registerAggregates(tree, g.header, &n, &g, false);
            registerAggregates(tree, g.footer, &n, &g, false);
        }
    }
    // A sub-report's totals start again each time it prints.
    DataNode* first = tree.masters.empty() ? nullptr : tree.masters.front();
    for (CompiledBand* b : {tree.title, tree.summary, tree.pageHeader, tree.pageFooter, tree.columnHeader,
                            tree.columnFooter, tree.overlay})
        registerAggregates(tree, b, first, nullptr, subreport);
    return &tree;
}

void Engine::registerAggregates(PageTree& tree, CompiledBand* band, DataNode* host, GroupNode* group,
                                bool resetsWithData) {
    for (CompiledBand* cb = band; cb; cb = cb->child) {
        for (const CompiledObject& co : cb->objects) {
            QList<const AggregateNode*> nodes =
                co.isSingle ? co.single.aggregates() : co.memoText.aggregates();
            nodes += co.highlight.aggregates();
            for (const AggregateNode* a : nodes) {
                if (m_aggregateIndex.contains(a)) continue;
                auto state = std::make_unique<AggState>();
                state->node = a;
                state->source = host;
                if (!a->band.isEmpty()) {
                    state->source = nullptr;
                    for (DataNode& n : tree.nodes)
                        if (sameName(n.band->band->name, a->band)) state->source = &n;
                    if (!state->source) addError(u"Toplam işlevinin bandı bulunamadı: %1"_s.arg(a->band));
                }
                if (state->source) m_accumulate[state->source].push_back(state.get());
                if (!(a->flags & AggregateNode::RunningTotal)) {
                    if (group)
                        m_resetWithGroup[group].push_back(state.get());
                    else if (resetsWithData && host)
                        m_resetWithData[host].push_back(state.get());
                }
                m_aggregateIndex.insert(a, state.get());
                m_aggregates.push_back(std::move(state));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Items

// Symbols are kept by type and data: a code in a page header is the same on every page.
std::shared_ptr<const BarcodeSymbol> Engine::barcode(const ReportObject& o, const QString& data) {
    const BarcodeData& b = *o.barcode();
    if (data.isEmpty()) return {};
    const QString key = b.barType + QChar(0x1F) + (b.showText ? u'1' : u'0') + data;
    if (auto it = m_barcodes.constFind(key); it != m_barcodes.cend()) return *it;
    std::shared_ptr<const BarcodeSymbol> symbol;
    try {
        symbol = encodeBarcode(b.barType, data, b.showText);
    } catch (const Error& e) {
        addError(u"\"%1\" barkodu: %2"_s.arg(o.name, e.message()));
    }
    if (!symbol) return symbol; // tried again: another object with the same data names itself
    if (m_barcodes.size() > 4096) m_barcodes.clear();
    m_barcodes.insert(key, symbol);
    return symbol;
}

void Engine::fillText(PreparedItem& item, const CompiledObject& co) {
    const ReportObject& o = *co.object;
    const MemoData& m = *o.memo();
    QVariant v;
    bool hasValue = false;
    if (!o.dataField.isEmpty()) {
        try {
            v = field(o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName, o.dataField);
        } catch (const Error& e) {
            addError(e.message());
        }
        hasValue = true;
    } else if (co.isSingle) {
        v = evaluate(co.single);
        hasValue = true;
    }
    if (hasValue) {
        const DisplayFormat& format = co.hasSingleFormat ? co.singleFormat : m.displayFormat;
        item.text = displayText(v, format, m.hideZeros, m_settings.format);
        item.displayFormat = format;
        item.value = v;
        const value::Kind kind = value::kindOf(v);
        item.valueType = value::isNumber(kind) ? PreparedItem::ValueType::Number
                         : value::isDate(kind) ? PreparedItem::ValueType::Date
                                               : PreparedItem::ValueType::Text;
    } else if (co.memoText.hasExpressions()) {
        try {
            item.text = co.memoText.expand(*this, m.displayFormat, m.hideZeros);
        } catch (const Error& e) {
            addError(e.message());
        }
    } else {
        item.text = m.text;
    }
    if (!co.highlight.isEmpty() && truthy(co.highlight, false)) {
        item.font = m.highlight.font;
        if (m.highlight.fill.isValid()) item.fill = m.highlight.fill;
    }
}

// What an object's item is before any row: copied for each item, as most of a large item never
// changes from row to row.
PreparedItem prototypeOf(const ReportObject& o, const QImage& image) {
    PreparedItem item;
    item.name = o.name;
    item.rect = o.rect;
    item.font = o.font;
    item.fill = o.fill;
    item.frame = o.frame;
    using K = PreparedItem::Kind;
    switch (o.kind) {
    case ObjectKind::Memo:
    case ObjectKind::RichText: {
        if (!o.memo()) { // rich text without readable content: its frame
            item.kind = K::FrameOnly;
            break;
        }
        const MemoData& m = *o.memo();
        item.kind = K::Text;
        item.hAlign = m.hAlign;
        item.vAlign = m.vAlign;
        item.wordWrap = m.wordWrap;
        item.rotation = m.rotation;
        item.gapX = m.gapX;
        item.gapY = m.gapY;
        item.lineSpacing = m.lineSpacing;
        item.charSpacing = m.charSpacing;
        item.html = m.allowHtmlTags;
        item.displayFormat = m.displayFormat;
        break;
    }
    case ObjectKind::Line:
        item.kind = K::Line;
        break;
    case ObjectKind::Shape:
        item.kind = K::Shape;
        item.shape = o.shape()->kind;
        item.curve = o.shape()->curve;
        break;
    case ObjectKind::Picture: {
        const PictureData& p = *o.picture();
        item.kind = K::Picture;
        item.center = p.center;
        item.stretched = p.stretched;
        item.keepAspectRatio = p.keepAspectRatio;
        item.image = image;
        break;
    }
    case ObjectKind::CheckBox: {
        const CheckBoxData& c = *o.checkBox();
        item.kind = K::CheckBox;
        item.checked = c.checked;
        item.checkStyle = c.checkStyle;
        item.uncheckStyle = c.uncheckStyle;
        item.showUnchecked = c.showUnchecked;
        item.checkColor = c.checkColor;
        break;
    }
    case ObjectKind::Gradient:
        item.kind = K::Gradient;
        item.beginColor = o.gradient()->beginColor;
        item.endColor = o.gradient()->endColor;
        item.gradientStyle = o.gradient()->style;
        break;
    case ObjectKind::Barcode: {
        const BarcodeData& b = *o.barcode();
        item.kind = K::Barcode;
        item.barType = b.barType;
        item.showText = b.showText;
        item.rotation = b.rotation;
        item.barcodeText = b.text;
        item.zoom = b.zoom;
        item.autoSize = b.autoSize;
        item.hAlign = HAlign::Center;
        break;
    }
    default:
        item.kind = K::FrameOnly;
        break;
    }
    return item;
}

void Engine::makeItem(PreparedItem& item, const CompiledObject& co, QPointF origin) {
    const ReportObject& o = *co.object;
    item.rect = o.rect.translated(origin);
    switch (o.kind) {
    case ObjectKind::Memo:
    case ObjectKind::RichText:
        if (o.memo()) fillText(item, co);
        break;
    case ObjectKind::Line:
        item.line = o.lineGeometry().translated(origin);
        break;
    case ObjectKind::Picture: {
        const PictureData& p = *o.picture();
        if (!o.dataField.isEmpty()) {
            try {
                const QVariant v = field(o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName, o.dataField);
                item.image = QImage::fromData(v.toByteArray());
            } catch (const Error& e) {
                addError(e.message());
            }
        } else if (!p.fileLink.isEmpty()) {
            QString path = p.fileLink;
            if (co.memoText.hasExpressions()) {
                try {
                    path = co.memoText.expand(*this, {}, false);
                } catch (const Error& e) {
                    addError(e.message());
                }
            }
            if (QImage linked(path.trimmed()); !linked.isNull()) item.image = linked;
        }
        break;
    }
    case ObjectKind::CheckBox:
        if (!o.dataField.isEmpty()) {
            try {
                const QVariant v = field(o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName, o.dataField);
                item.checked = !v.isNull() && value::toBool(v, m_settings.format);
            } catch (const Error& e) {
                addError(e.message());
            }
        } else if (!co.expression.isEmpty()) {
            item.checked = truthy(co.expression, false);
        }
        break;
    case ObjectKind::Barcode:
        if (!co.expression.isEmpty()) {
            try {
                item.barcodeText = value::toString(evaluate(co.expression), m_settings.format);
            } catch (const Error& e) {
                addError(e.message());
            }
        } else if (co.memoText.hasExpressions()) {
            try {
                item.barcodeText = co.memoText.expand(*this, {}, false);
            } catch (const Error& e) {
                addError(e.message());
            }
        }
        item.barcode = barcode(o, item.barcodeText);
        break;
    default:
        break;
    }
}

void Engine::evaluateBand(CompiledBand& cb, double& height, QPointF origin, std::vector<PreparedItem>& out) {
    height = cb.band->rect.height();
    const bool stretched = cb.band->stretched;
    std::vector<size_t> maxHeight;
    for (const CompiledObject& co : cb.objects) {
        if (!co.object->visible) continue;
        PreparedItem& item = out.emplace_back(co.prototype);
        makeItem(item, co, origin);
        if (stretched && co.stretches && item.kind == PreparedItem::Kind::Text) {
            const MemoData& m = *co.object->memo();
            if (m.stretchMode == StretchMode::MaxHeight) maxHeight.push_back(out.size() - 1);
            const bool upright = qRound(m.rotation) % 180 == 0;
            const double width = (upright ? item.rect.width() : item.rect.height()) - 2 * item.gapX;
            const text::Layout l = text::layout(item.text, item.html, item.font, width, item.wordWrap,
                                                item.lineSpacing, item.charSpacing);
            if (upright) {
                double h = l.height() + 2 * item.gapY;
                if (m.stretchMode == StretchMode::ActualHeight || h > item.rect.height())
                    item.rect.setHeight(h);
                height = std::max(height, item.rect.bottom() - origin.y());
            }
        }
    }
    for (size_t i : maxHeight)
        out[i].rect.setBottom(origin.y() + height);
}

std::vector<PreparedItem> Engine::takeItems(size_t from) {
    std::vector<PreparedItem>& items = m_result.report.pages.back().items;
    std::vector<PreparedItem> taken(std::make_move_iterator(items.begin() + std::ptrdiff_t(from)),
                                    std::make_move_iterator(items.end()));
    items.erase(items.begin() + std::ptrdiff_t(from), items.end());
    return taken;
}

// ---------------------------------------------------------------------------------------------
// Pages

double Engine::columnX(int column) const {
    if (pageColumns() <= 1 || column <= 0) return 0;
    const ReportPage& p = *m_tree->page;
    // The designer may keep each column's position (mm), one a line.
    const QStringList positions =
        p.attributes.value(u"ColumnPositions.Text"_s).split(u'\n', Qt::SkipEmptyParts);
    if (column < positions.size()) {
        bool ok = false;
        const double mm = QString(positions[column]).replace(u',', u'.').trimmed().toDouble(&ok);
        if (ok) return mm * kPixelsPerMm;
    }
    double width = p.columnWidth;
    if (width <= 0) width = (p.paperWidth - p.leftMargin - p.rightMargin) / p.columns;
    return column * width * kPixelsPerMm;
}

static bool printsOnTop(const CompiledBand* overlay) {
    return overlay->band->attributes.value(u"PrintOnTop"_s).compare(u"True"_s, Qt::CaseInsensitive) == 0;
}

// A new page: overlay, page objects, title (the first page of a page template), page header, then
// the first column: its header and the headers that repeat.
void Engine::startPage(bool withTitle) {
    // Pages of one template hold about as many items as the one before.
    const size_t previousItems =
        m_result.report.pages.empty() ? 0 : m_result.report.pages.back().items.size();
    PreparedPage& page = m_result.report.pages.emplace_back();
    page.items.reserve(previousItems + previousItems / 8);
    page.widthMm = m_page->paperWidth;
    page.heightMm = m_page->paperHeight;
    page.landscape = m_page->landscape;
    m_pageOpen = true;
    ++m_pageNo;
    m_left = m_page->leftMargin * kPixelsPerMm;
    m_y = m_page->topMargin * kPixelsPerMm;
    m_bodyTop = m_y;
    m_bodyBottom = page.heightPx() - m_page->bottomMargin * kPixelsPerMm;
    if (m_tree->pageFooter) m_bodyBottom -= m_tree->pageFooter->band->rect.height();
    if (m_tree->columnFooter) m_bodyBottom -= m_tree->columnFooter->band->rect.height();
    m_column = 0;
    m_columnsBottom = 0;
    m_cells.band = nullptr;

    if (m_tree->overlay && !printsOnTop(m_tree->overlay)) placeAt(m_tree->overlay, m_y, 0);
    m_y = m_bodyTop;
    const QPointF pageOrigin(m_left, m_y);
    for (const CompiledObject& co : m_tree->pageObjects) {
        if (!co.object->visible) continue;
        Recording rec;
        m_recording = co.mentionsTotalPages ? &rec : nullptr;
        makeItem(page.items.emplace_back(co.prototype), co, pageOrigin);
        m_recording = nullptr;
        if (co.mentionsTotalPages)
            m_deferred.push_back(
                {m_result.report.pages.size() - 1, page.items.size() - 1, &co, m_pageNo, rec});
    }
    updateOffset();
    if (withTitle && m_tree->title) printBand(m_tree->title);
    if (m_tree->pageHeader && (m_tree->pageHeader->band->printOnFirstPage || m_pageNo > 1))
        placeAt(m_tree->pageHeader, m_y, 0);
    m_columnTop = m_y;
    startColumn();
}

void Engine::startColumn() {
    updateOffset();
    if (m_tree->columnHeader) placeAt(m_tree->columnHeader, m_y, columnX(m_column));
    m_bodyTop = m_y;
    for (const Reprint& r : m_reprint)
        placeAt(r.band, m_y, columnX(m_column) + r.subOffset);
}

void Engine::breakColumnOrPage() {
    if (m_column + 1 >= pageColumns()) {
        newPage();
        return;
    }
    m_columnsBottom = std::max(m_columnsBottom, m_y);
    if (m_tree->columnFooter) placeAt(m_tree->columnFooter, m_bodyBottom, columnX(m_column));
    ++m_column;
    m_y = m_columnTop;
    m_cells.band = nullptr;
    startColumn();
}

void Engine::finishPage(bool last) {
    if (!m_pageOpen) return;
    const bool firstPage = m_result.report.pages.size() == 1;
    double y = m_result.report.pages.back().heightPx() - m_page->bottomMargin * kPixelsPerMm;
    if (m_tree->pageFooter) {
        y -= m_tree->pageFooter->band->rect.height();
        const Band& b = *m_tree->pageFooter->band;
        if ((b.printOnFirstPage || !firstPage) && (b.printOnLastPage || !last || firstPage))
            placeAt(m_tree->pageFooter, y, 0);
    }
    if (m_tree->columnFooter) {
        y -= m_tree->columnFooter->band->rect.height();
        placeAt(m_tree->columnFooter, y, columnX(m_column));
    }
    if (m_tree->overlay && printsOnTop(m_tree->overlay))
        placeAt(m_tree->overlay, m_page->topMargin * kPixelsPerMm, 0);
    m_pageOpen = false;
}

// Places the band's items at y (no page break) and its child below it.
void Engine::placeBand(CompiledBand* cb, double y, bool allowDefer) {
    if (!cb->band->visible) return;
    double h = 0;
    const QPointF origin(m_left + m_xOffset + cb->band->rect.left(), y);
    PreparedPage& page = m_result.report.pages.back();
    // Objects that show the page total are read again once it is known.
    bool anyTotal = false;
    for (const CompiledObject& co : cb->objects)
        anyTotal = anyTotal || co.mentionsTotalPages;
    if (anyTotal && allowDefer) {
        h = cb->band->rect.height();
        for (const CompiledObject& co : cb->objects) {
            if (!co.object->visible) continue;
            Recording rec;
            m_recording = co.mentionsTotalPages ? &rec : nullptr;
            makeItem(page.items.emplace_back(co.prototype), co, origin);
            m_recording = nullptr;
            if (co.mentionsTotalPages)
                m_deferred.push_back(
                    {m_result.report.pages.size() - 1, page.items.size() - 1, &co, m_pageNo, rec});
        }
    } else {
        evaluateBand(*cb, h, origin, page.items);
    }
    if (cb->band->kind != BandKind::PageFooter && cb->band->kind != BandKind::ColumnFooter) m_y = y + h;
    if (cb->child) placeBand(cb->child, m_y, allowDefer);
}

// The next cell of a data band with several columns, beside the previous row's cells; false when
// a new row starts.
bool Engine::printCell(CompiledBand* cb) {
    const Band& b = *cb->band;
    if (m_cells.band != cb || m_cells.index <= 0 || m_cells.page != m_result.report.pages.size() ||
        m_cells.xOffset != m_xOffset)
        return false;
    const double width = b.columnWidth > 0 ? b.columnWidth : b.rect.width() / b.columns;
    const double x = m_left + m_xOffset + b.rect.left() + m_cells.index * (width + b.columnGap);
    double h = 0;
    std::vector<PreparedItem>& items = m_result.report.pages.back().items;
    const size_t first = items.size();
    evaluateBand(*cb, h, QPointF(x, m_cells.top), items);
    if (m_cells.top + h > m_bodyBottom + 0.01) {
        items.erase(items.begin() + std::ptrdiff_t(first), items.end());
        m_cells.band = nullptr;
        return false;
    }
    m_cells.bottom = std::max(m_cells.bottom, m_cells.top + h);
    m_y = m_cells.bottom;
    m_cells.index = (m_cells.index + 1) % b.columns;
    if (m_cells.index == 0) m_cells.band = nullptr;
    return true;
}

// The sub-reports of a band just placed at top: each prints its page's bands at its own place;
// the report goes on below the band or the longest sub-report.
void Engine::runSubreports(CompiledBand* cb, double top, size_t page) {
    if (cb->subreports.empty()) return;
    double bottom = m_y;
    const double savedOffset = m_subOffset;
    for (const ReportObject* o : cb->subreports) {
        PageTree* tree = subreportTree(o->subreport()->page);
        if (!tree) continue;
        if (m_runningSubreports.contains(tree->page) || m_runningSubreports.size() >= kMaxSubreportDepth) {
            addError(u"Alt rapor kendi içinde yer alıyor: %1"_s.arg(tree->page->name));
            continue;
        }
        const bool samePage = m_result.report.pages.size() == page;
        m_y = samePage ? top + o->rect.top() : bottom;
        m_subOffset = savedOffset + cb->band->rect.left() + o->rect.left();
        updateOffset();
        m_cells.band = nullptr;
        m_runningSubreports.insert(tree->page);
        if (tree->title) printBand(tree->title);
        for (DataNode* master : tree->masters)
            runNode(*master);
        if (tree->summary) printBand(tree->summary);
        m_runningSubreports.remove(tree->page);
        m_subOffset = savedOffset;
        updateOffset();
        bottom = samePage && m_result.report.pages.size() == page ? std::max(bottom, m_y) : m_y;
    }
    m_y = bottom;
    m_cells.band = nullptr;
}

// Prints a band at the current position, in the next column or on the next page when it does not
// fit. keepBelow: room that must remain under it (a group header is not left alone at the bottom
// of a page).
void Engine::printBand(CompiledBand* cb, double keepBelow, int depth) {
    if (!cb) return;
    const Band& b = *cb->band;
    if (!b.visible) {
        if (b.printChildIfInvisible && cb->child && depth < kMaxChildChain)
            printBand(cb->child, keepBelow, depth + 1);
        return;
    }
    if (!m_pageOpen) startPage(false);
    if (b.startNewPage && m_y > m_bodyTop + 0.01) newPage();
    if (m_cells.band && m_cells.band != cb) {
        m_cells.band = nullptr;
    } else if (m_cells.band && printCell(cb)) {
        if (cb->child && depth < kMaxChildChain) printBand(cb->child, 0, depth + 1);
        return;
    }

    bool anyTotal = false;
    for (const CompiledObject& co : cb->objects)
        anyTotal = anyTotal || co.mentionsTotalPages;
    if (anyTotal) {
        if (m_y + b.rect.height() + keepBelow > m_bodyBottom + 0.01 && m_y > m_bodyTop + 0.01)
            breakColumnOrPage();
        const double top = m_y;
        placeBand(cb, m_y, true);
        runSubreports(cb, top, m_result.report.pages.size());
        return;
    }

    m_usedPage = false;
    double h = 0;
    double top = m_y;
    const double left = m_xOffset;
    // Made on the page; taken off again when the band has to go to the next column or page.
    const size_t first = m_result.report.pages.back().items.size();
    evaluateBand(*cb, h, QPointF(m_left + left + b.rect.left(), top), m_result.report.pages.back().items);
    double need = h;
    if (b.keepTogether && cb->child) need += cb->child->band->rect.height();
    if (m_y + need + keepBelow > m_bodyBottom + 0.01 && m_y > m_bodyTop + 0.01) {
        std::vector<PreparedItem> items = takeItems(first);
        breakColumnOrPage();
        std::vector<PreparedItem>& target = m_result.report.pages.back().items;
        if (m_usedPage) {
            evaluateBand(*cb, h, QPointF(m_left + m_xOffset + b.rect.left(), m_y), target);
        } else {
            const QPointF d(m_xOffset - left, m_y - top);
            for (PreparedItem& item : items) {
                item.rect.translate(d);
                item.line.translate(d);
                target.push_back(std::move(item));
            }
        }
        top = m_y;
    }
    m_y += h;
    if (b.isDataBand() && b.columns > 1) m_cells = {cb, 1, top, m_y, m_result.report.pages.size(), m_xOffset};
    runSubreports(cb, top, m_result.report.pages.size());
    if (cb->child && depth < kMaxChildChain) printBand(cb->child, 0, depth + 1);
}

// ---------------------------------------------------------------------------------------------
// Data

void Engine::openDataSet(DataNode& node) {
    DataSet* set = node.dataSet;
    if (!set) return;
    if (node.level > 1 || !set->isOpen() || (node.reopen && !m_activeSets.contains(set))) {
        try {
            m_data.open(*set, [this](const QueryParam& p) -> QVariant {
                if (p.expression.trimmed().isEmpty()) return p.value;
                return evaluate(parse(p.expression));
            });
        } catch (const Error& e) {
            addError(e.message());
            set->setRows({}, {});
        }
    }
}

void Engine::accumulate(DataNode& node) {
    auto it = m_accumulate.find(&node);
    if (it == m_accumulate.end()) return;
    for (AggState* s : *it) {
        QVariant v;
        if (s->node->kind != AggregateKind::Count) {
            try {
                v = m_argumentEvaluator.evaluateArgument(*s->node, *this);
            } catch (const Error& e) {
                addError(e.message());
                continue;
            }
            if (v.isNull()) continue;
        }
        ++s->count;
        switch (s->node->kind) {
        case AggregateKind::Count:
            break;
        case AggregateKind::Sum:
        case AggregateKind::Avg:
            try {
                s->sum += value::toDouble(v, m_settings.format);
                s->allInt = s->allInt && value::kindOf(v) == value::Kind::Int;
            } catch (const Error& e) {
                addError(e.message());
            }
            break;
        case AggregateKind::Min:
        case AggregateKind::Max: {
            QVariant& slot = s->node->kind == AggregateKind::Min ? s->min : s->max;
            if (slot.isNull()) {
                slot = v;
                break;
            }
            const int c = QVariant::compare(v, slot) == QPartialOrdering::Less      ? -1
                          : QVariant::compare(v, slot) == QPartialOrdering::Greater ? 1
                                                                                    : 0;
            if ((s->node->kind == AggregateKind::Min && c < 0) ||
                (s->node->kind == AggregateKind::Max && c > 0))
                slot = v;
            break;
        }
        }
    }
}

void Engine::closeGroups(DataNode& node, size_t from, int lastRow) {
    if (node.dataSet && lastRow >= 0) node.dataSet->setRecNo(lastRow);
    for (size_t i = node.groups.size(); i-- > from;) {
        GroupNode& g = node.groups[i];
        printBand(g.footer);
        std::erase_if(m_reprint, [&](const Reprint& r) { return r.band == g.header; });
    }
}

void Engine::runNode(DataNode& node) {
    DataNode* outerNode = m_currentNode;
    m_currentNode = &node;
    if (!node.detailsOpened) openDataSet(node);
    node.detailsOpened = false;
    DataSet* set = node.dataSet;
    // A sub-report walking the set of a band around it leaves that band on its row.
    const bool outerWalk = set && m_activeSets.contains(set);
    const int outerRow = set ? set->recNo() : 0;
    if (set) m_activeSets.insert(set);
    const Band& band = *node.band->band;
    int rows = set ? set->recordCount() : band.rowCount;
    if (set && band.rowCount > 0 && set->fieldNames().isEmpty()) rows = band.rowCount;
    node.line = 0;
    if (auto it = m_resetWithData.find(&node); it != m_resetWithData.end())
        for (AggState* s : *it)
            s->reset();

    bool started = false;
    int lastRow = -1;
    for (int row = 0; row < rows; ++row) {
        if (set) set->setRecNo(row);
        if (!node.filter.isEmpty() && !truthy(node.filter, true)) continue;
        if (!node.details.empty()) {
            bool anyRows = false;
            for (DataNode* d : node.details) {
                m_currentNode = d;
                openDataSet(*d);
                d->detailsOpened = true;
                anyRows =
                    anyRows || (d->dataSet ? d->dataSet->recordCount() > 0 : d->band->band->rowCount > 0);
            }
            m_currentNode = &node;
            if (!anyRows && !band.printIfDetailEmpty) {
                for (DataNode* d : node.details)
                    d->detailsOpened = false;
                continue;
            }
        }
        // Groups: the outermost whose condition changed, and every group inside it, start again.
        std::vector<QVariant> values;
        values.reserve(node.groups.size());
        for (GroupNode& g : node.groups)
            values.push_back(evaluate(g.condition));
        size_t changed = node.groups.size();
        if (!started) {
            changed = 0;
        } else {
            for (size_t i = 0; i < node.groups.size(); ++i)
                if (values[i] != node.groups[i].value) {
                    changed = i;
                    break;
                }
        }
        if (!started) {
            started = true;
            printBand(node.header);
            if (node.header && node.header->band->reprintOnNewPage)
                m_reprint.push_back({node.header, m_subOffset});
        } else if (changed < node.groups.size()) {
            closeGroups(node, changed, lastRow);
            if (set) set->setRecNo(row);
        }
        for (size_t i = changed; i < node.groups.size(); ++i) {
            GroupNode& g = node.groups[i];
            g.value = values[i];
            if (auto it = m_resetWithGroup.find(&g); it != m_resetWithGroup.end())
                for (AggState* s : *it)
                    s->reset();
            // A group header never stays alone at the bottom of a page.
            printBand(g.header, band.rect.height());
            if (g.header->band->reprintOnNewPage) m_reprint.push_back({g.header, m_subOffset});
        }
        ++node.line;
        ++node.lineTotal;
        ++m_lineTotal;
        accumulate(node);
        printBand(node.band);
        for (DataNode* d : node.details) {
            runNode(*d);
            m_currentNode = &node;
        }
        lastRow = row;
    }
    if (started) {
        closeGroups(node, 0, lastRow);
        std::erase_if(m_reprint, [&](const Reprint& r) { return r.band == node.header; });
        printBand(node.footer);
    }
    if (outerWalk)
        set->setRecNo(outerRow);
    else if (set)
        m_activeSets.remove(set);
    m_currentNode = outerNode;
}

void Engine::resolveTotalPages() {
    for (const Deferred& d : m_deferred) {
        m_replay = &d.recording;
        m_pageNo = d.pageNo;
        PreparedItem& target = m_result.report.pages[d.page].items[d.item];
        const QPointF origin = target.rect.topLeft() - d.object->object->rect.topLeft();
        PreparedItem fresh = d.object->prototype;
        makeItem(fresh, *d.object, origin);
        fresh.rect = target.rect;
        fresh.line = target.line;
        target = std::move(fresh);
    }
    m_replay = nullptr;
}

PrepareResult Engine::run() {
    m_result.report.reportName = m_template.reportName;
    for (const Variable& v : m_template.variables) {
        if (v.name.isEmpty() || v.name.startsWith(u' ')) continue;
        m_variables.insert(v.name.toLower(), parse(v.value));
        m_variablesMentionTotalPages =
            m_variablesMentionTotalPages || v.value.contains(u"totalpages"_s, Qt::CaseInsensitive);
    }

    // Pages that sub-reports name print only inside them.
    QSet<QString> subreportPages;
    for (const ReportPage& page : m_template.pages)
        for (const Band& b : page.bands)
            for (const ReportObject& o : b.objects)
                if (const SubreportData* sub = o.subreport()) subreportPages.insert(sub->page.toLower());

    bool firstPageTemplate = true;
    for (const ReportPage& page : m_template.pages) {
        if (!page.visible || subreportPages.contains(page.name.toLower())) continue;
        if (m_pageOpen && !page.printOnPreviousPage) finishPage(false);
        m_page = &page;
        m_tree = buildTree(page, false);
        m_reprint.clear();
        m_subOffset = 0;
        if (page.resetPageNumbers && !firstPageTemplate) m_pageNo = 0;
        firstPageTemplate = false;

        if (!m_pageOpen)
            startPage(true);
        else if (m_tree->title)
            printBand(m_tree->title);
        for (DataNode* master : m_tree->masters)
            runNode(*master);
        if (m_tree->summary) {
            // Below the longest column, across the page.
            if (pageColumns() > 1 && m_pageOpen) {
                m_y = std::max(m_y, m_columnsBottom);
                m_column = 0;
                m_cells.band = nullptr;
                updateOffset();
            }
            printBand(m_tree->summary);
        }
    }
    finishPage(true);
    m_totalPages = int(m_result.report.pages.size());
    resolveTotalPages();
    return std::move(m_result);
}

} // namespace

PrepareResult prepareReport(const Template& report, ReportData& data, const EngineSettings& settings) {
    Engine engine(report, data, settings);
    return engine.run();
}

} // namespace varnelo::report
