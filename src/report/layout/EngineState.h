// The layout engine's working state, shared by its files and by nothing else: the page tree a
// template page compiles to, the aggregates being summed, and the engine that walks them. The
// engine is one class split over several files (tree, items, pages, data, run) only for size;
// members called once per item or band stay in the file of their callers so they inline.
#pragma once

#include "common/Error.h"
#include "report/expressions/Expression.h"
#include "report/expressions/ExpressionText.h"
#include "report/expressions/ExpressionValue.h"
#include "report/layout/Barcode.h"
#include "report/layout/ChartRun.h"
#include "report/layout/CrossTabGrid.h"
#include "report/layout/Engine.h"
#include "report/layout/EngineScript.h"
#include "report/layout/PageSpill.h"
#include "report/template/TemplateReader.h"

#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <QHash>
#include <QSet>

namespace varnelo::report::engine {

using namespace Qt::StringLiterals;

constexpr int kMaxChildChain = 32;
constexpr int kMaxSubreportDepth = 8;
// The largest page PDF readers show (200 in): an endless page grows up to it, then breaks.
constexpr double kMaxEndlessPageMm = 5080;

// An item placed already, moved with the band it belongs to.
inline void moveItem(PreparedItem& item, QPointF d) {
    item.rect.translate(d);
    item.line.translate(d);
}

inline bool attributeTrue(const AttributeMap& attributes, const QString& name) {
    return attr::toBool(attributes.value(name), false);
}

struct DataNode;
struct GroupNode;
struct AggState;

// One template object, its expressions parsed once.
struct CompiledObject {
    const ReportObject* object = nullptr;
    MemoText memoText; // a memo's text with several parts
    Expression single; // the whole text is one expression: its raw value is kept
    bool isSingle = false;
    bool hasSingleFormat = false;
    DisplayFormat singleFormat;
    Expression highlight;
    Expression expression;                // check box, barcode, file link
    std::vector<Expression> chartSources; // a chart's: X then Y of each series bound to data
    QImage image;                         // embedded picture, decoded once
    bool mentionsTotalPages = false;
    bool stretches = false;
    bool autoWidth = false; // a memo as wide as its text
    MemoText url;           // the link over the item, expressions in brackets
    bool hasUrl = false;
    // script handlers
    QString onBeforePrint, onAfterPrint;
    PreparedItem prototype; // the item before its position and values
};

// A band laid out across the page (Vertical): its header, each of its data rows and its footer
// are columns; the horizontal bands' objects within its span print in each of them.
struct VerticalBand {
    const Band* band = nullptr;
    DataSet* dataSet = nullptr; // data bands
    Expression filter;
    bool repeats = false;              // a header: again on each page the columns go on to
    std::vector<AggState*> aggregates; // over its rows, again for each horizontal band
};

struct VerticalCell {
    const VerticalBand* column = nullptr;
    std::vector<CompiledObject> objects;
};

struct CompiledBand {
    const Band* band = nullptr;
    std::vector<CompiledObject> objects;
    std::vector<VerticalCell> cells; // one for each vertical band of the page, in Left order
    CompiledBand* child = nullptr;
    DataNode* owner = nullptr;                   // the data band it belongs to (itself for data bands)
    GroupNode* group = nullptr;                  // for group headers and footers
    Expression outline;                          // the band's entry in the document outline
    std::vector<const ReportObject*> subreports; // printed at their place once the band is placed
    std::vector<const ReportObject*> crossTabs;  // the same, growing over further pages
    // script handlers
    QString onBeforePrint, onAfterPrint, onAfterData;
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
    std::vector<const ReportObject*> pageCrossTabs; // printed once, after the title
    std::deque<VerticalBand> vertical;              // in Left order
    std::deque<ReportObject> movedObjects;          // vertical bands' objects, placed on a horizontal band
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

// A group or data band that KeepTogether holds on one page: where it started printing. A page
// break inside it moves what it printed so far to the next page once.
struct KeepMark {
    const CompiledBand* band = nullptr;
    size_t page = 0, item = 0; // the page's index and its first item there
    int column = 0;
    double y = 0, xOffset = 0;
    size_t reprints = 0;             // headers to reprint pushed after this belong to the kept part
    size_t depth = 0;                // sub-reports running when it started
    size_t anchors = 0, outline = 0; // those set after this belong to the kept part
    bool movable = true;
};

struct Deferred {
    size_t page, item;
    const CompiledObject* object;
    int pageNo;
    Recording recording;
    size_t run;       // the page numbering run the item printed in
    QRectF rect = {}; // the item's place, kept when its page is spilled
    QLineF line = {};
};

// What a first pass leaves the final one: where its anchors were, and the script with the values
// its variables reached.
struct EarlierPass {
    QHash<QString, int> anchorPages;
    std::optional<Script> script;
    QHash<QString, QVariant> scriptValues;
};

class Engine final : public ExpressionContext {
public:
    Engine(const Template& t, ReportData& data, const EngineSettings& settings)
        : m_template(t), m_data(data), m_settings(settings) {}

    PrepareResult run();
    // The run's own copy of the template, which the engine walks, and its script.
    void enableScript(Template& copy);
    // This run is a first pass: Engine.FinalPass is false in it, and it leaves the final pass
    // what takeEarlierPass() gives.
    void setFirstPass() { m_finalPass = false; }
    EarlierPass takeEarlierPass();
    // The final pass after a first: the anchors of that one are known, its script goes on.
    // scriptCopy: the template copy both passes walk, when the first one ran a script.
    void setEarlierPass(EarlierPass earlier, Template* scriptCopy = nullptr);

    // ExpressionContext
    QVariant field(const QString& alias, const QString& fieldName) override;
    std::optional<QVariant> variable(const QString& name) override;
    std::optional<QVariant> element(const QString& name, const QVariant& index) override {
        return m_script ? m_script->script.globalElement(name, index) : std::nullopt;
    }
    QVariant systemVariable(SystemVariable which) override;
    QVariant aggregate(const AggregateNode& node) override;
    const FormatSettings& formatSettings() const override { return m_settings.format; }
    std::optional<QVariant> method(const QString& object, const QString& name,
                                   const QVariantList& args) override;

private:
    friend class ScriptBridge;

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
    // Runs the set's query with its parameters; a failure is listed and leaves the set empty.
    bool querySet(DataSet& set);
    QVariant paramValue(const QueryParam& p);
    // Whether the set's rows follow other sets' rows (a lookup, a detail query).
    bool follows(DataSet& set);
    // The set opened, and if it follows others, on the rows that belong to their current rows.
    // Sets walked by a band stay where the band put them. False (the failure listed) when it
    // cannot be.
    bool follow(DataSet& set);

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
    void fillRichText(PreparedItem& item, const CompiledObject& co);
    void compileChart(CompiledObject& co);
    void fillChart(PreparedItem& item, const CompiledObject& co);
    // A chart's state in this run: what a script did to it, the rows bands gave it.
    ChartRun& chartRun(const ReportObject& chart) { return m_chartRuns[&chart]; }
    // The row a data band just printed, for the chart series bound to that band.
    void collectBandSeries(const Band& band);
    void dataSetPoints(const ChartSeries& s, const Expression& x, const Expression& y,
                       std::vector<ChartPoint>& points);
    // Appends the band's items to out.
    void evaluateBand(CompiledBand& cb, double& height, QPointF origin, std::vector<PreparedItem>& out);
    // Vertical bands
    void compileVertical(PageTree& tree);
    void splitCells(PageTree& tree, CompiledBand& cb);
    // Calls visit for each column of the vertical bands in order, their data set on its row;
    // false from visit stops.
    void forEachColumn(const std::vector<VerticalCell>& cells,
                       const std::function<bool(const VerticalCell&, bool repeats)>& visit);
    void printCells(const CompiledBand& cb, QPointF origin,
                    const std::function<void(const CompiledObject&, QPointF)>& place);
    // The columns that fit each page across: [from, to) of the columns that do not repeat.
    std::vector<std::pair<size_t, size_t>> columnParts(PageTree& tree);
    // Moves the items from index `from` on out of the current page (a band that has to move on).
    std::vector<PreparedItem> takeItems(size_t from);
    void printBand(CompiledBand* cb, double keepBelow = 0, int depth = 0);
    void placeBand(CompiledBand* cb, double y, bool allowDefer);
    void placeAt(CompiledBand* cb, double y, double xOffset) {
        if (!cb->onBeforePrint.isEmpty()) m_script->fire(cb->onBeforePrint, cb->band);
        const double saved = m_xOffset;
        m_xOffset = xOffset;
        placeBand(cb, y, true);
        m_xOffset = saved;
    }
    bool printCell(CompiledBand* cb);
    void runSubreports(CompiledBand* cb, double top, size_t page);
    // Cross-tabs: the band's below it, the page's once; each grows over pages down and across.
    void runCrossTabs(CompiledBand* cb, double top, size_t page);
    void runPageCrossTabs();
    void collectCrossTab(const ReportObject& o, CrossTabValues& values);
    // The bottom of its last part; right: the right edge of its widest part.
    double printCrossTab(const ReportObject& o, double x, double y, double* right = nullptr);
    // The cross-tab, then those its NextCross names, each beside the one before.
    double printCrossTabChain(const ReportObject& o, double x, double y,
                              const std::vector<const ReportObject*>& siblings);
    // A cross-tab cell's item: the memo's highlight and OnBeforePrint with Value the cell's.
    void printCrossTabCell(const CrossTabCell& c, const QString& name, const QRectF& rect,
                           std::vector<PreparedItem>& items);
    void startPage(bool withTitle);
    void finishPage(bool last);
    void fitEndlessPage();
    void newPage() {
        if (resumePage()) return;
        finishPage(false);
        startPage(false);
    }
    // Side-by-side sub-reports: the next page was already made by one to the left; go on there.
    bool resumePage();
    // Finished pages to the spill file when memory holds too many items.
    void spillPages();
    void setAsidePagesAfter(size_t pageCount);
    void takeBackPagesUpTo(size_t pageCount);
    // The next column of a page with columns, else the next page.
    void breakColumnOrPage();
    void startColumn();
    // A band that does not fit has more room in the next column or page: it is below the body's
    // top, or below the title, which the next page does not repeat.
    bool roomFurtherOn() const {
        return m_y > m_bodyTop + 0.01 ||
               (m_titlePage + 1 == m_result.report.pages.size() && m_column + 1 >= pageColumns());
    }
    // Keeping together and splitting bands across pages.
    void beginKeep(const CompiledBand* cb);
    void endKeep(const CompiledBand* cb);
    // A break for a band of height need that does not fit: a kept group that would fit on the
    // next page goes there with it.
    void breakKeeping(double need);
    // A stretched band that may split: the part that fits stays, the rest goes to the next columns
    // or pages. Its items are the page's from first on; first, top and height end as its last part's.
    bool splitsBand(const Band& b) const;
    void splitBand(size_t& first, double& top, double& height);
    // A group header that restarts the page numbers where it starts a page.
    bool restartsPageNumbers(const Band& b) const;
    void startPageRun();
    int pageColumns() const { return m_tree && m_tree->page->columns > 1 ? m_tree->page->columns : 1; }
    double columnX(int column) const;
    void updateOffset() { m_xOffset = columnX(m_column) + m_subOffset; }
    void runNode(DataNode& node);
    void closeGroups(DataNode& node, size_t from, int lastRow);
    void accumulate(DataNode& node);
    void accumulate(const std::vector<AggState*>& states);
    void resolveTotalPages();

    // Anchors, links and the outline (EngineAnchors.cpp)
    std::optional<QVariant> engineMember(const QString& name);
    void addAnchor(const QString& name);
    int anchorPage(const QString& name) const;
    QString linkOf(const CompiledObject& co);
    // A band placed at top on the last page: the anchors set since anchorsFrom (by its handlers
    // and memos) move to it, and it adds its outline entry. Group headers and data rows hold the
    // entries printed inside them until outlineBack() takes them off.
    void bandPlaced(const CompiledBand* cb, double top, size_t anchorsFrom);
    void outlineBack(size_t depth) {
        if (m_outlineParents.size() > depth) m_outlineParents.resize(depth);
    }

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
    // Pages a sub-report made while the next one beside it prints from the same place, the next
    // page last; the y below the headers each page starts with (then after each reprinted one).
    std::vector<PreparedPage> m_aheadPages;
    int m_besideRows = 0; // side-by-side sub-reports printing: their pages come and go
    std::shared_ptr<PageSpill> m_spill;
    size_t m_spilledPages = 0;  // the pages before are in the spill file
    bool m_spillFailed = false; // the rest stays in memory
    std::vector<std::vector<double>> m_pageStarts;
    size_t m_besideReprints = 0; // reprinted headers from outside the side-by-side sub-reports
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
    // The columns of vertical bands printed on this pass across the page.
    size_t m_columnFrom = 0, m_columnTo = std::numeric_limits<size_t>::max();
    QHash<QString, std::shared_ptr<const BarcodeSymbol>> m_barcodes;
    double m_freeTop = 0; // the column's body top below the reprinted headers
    size_t m_titlePage = size_t(-1);
    std::vector<KeepMark> m_keeps;
    bool m_pageOpen = false;
    // A page as tall or as wide as its content: filled at the largest size, cut down when finished.
    bool m_endlessHeight = false, m_endlessWidth = false;
    size_t m_pageContentFrom = 0; // the first item after the overlay and the page objects
    int m_pageNo = 0;
    int m_totalPages = 0;
    // Where each page numbering run starts (an index into the prepared pages): a page template
    // that resets the page numbers starts a run, and [TotalPages#] counts the pages of its run.
    std::vector<size_t> m_runStarts{0};
    int m_lineTotal = 0;
    DataNode* m_currentNode = nullptr;
    int m_hidden = 0; // inside a collapsed group: rows are walked and summed, not printed
    bool m_usedPage = false;

    // Variables and data sets
    QHash<QString, Expression> m_variables; // lower-case name
    QSet<QString> m_evaluatingVariables;
    QHash<QString, DataSet*> m_setCache;
    QHash<const DataSet*, bool> m_follows;
    QHash<const QueryParam*, Expression> m_paramExpressions;
    // Field reads by the address of their alias and field texts (an expression's, a memo's): a
    // row read costs no lookup by name. The texts are kept to tell a reused address.
    struct FieldSlot {
        QString alias, field;
        DataSet* set = nullptr;
        quint64 fieldsVersion = 0;
        int index = -1;
        bool known = false;
        bool follows = false;
    };
    QHash<std::pair<const QString*, const QString*>, FieldSlot> m_fieldSlots;
    bool m_variablesMentionTotalPages = false;
    Recording* m_recording = nullptr;
    const Recording* m_replay = nullptr;
    std::vector<Deferred> m_deferred;
    Expression m_argumentEvaluator = Expression::parse(u"0"_s);
    std::unique_ptr<ScriptBridge> m_script; // none without a script: the run pays nothing for it
    bool m_scriptCarried = false;           // from a first pass: its main block and OnStartReport ran there
    bool m_finalPass = true;
    QHash<QString, size_t> m_anchorIndex;     // the first anchor of each name
    std::vector<int> m_anchorPageNos;         // by anchor
    QHash<QString, int> m_earlierAnchorPages; // page numbers by anchor name
    std::vector<int> m_outlineParents;        // outline entries holding the next ones
    // Rows a script gave a cross-tab with AddValue, taken when the cross-tab prints.
    QHash<const ReportObject*, std::vector<std::array<QVariantList, 3>>> m_crossTabAdds;
    // The cross-tab cell being printed: what Value and Line mean in its memo's expressions.
    struct CrossCell {
        QVariant value;
        int line = 0;
    };
    std::optional<CrossCell> m_crossCell;
    QHash<const ReportObject*, ChartRun> m_chartRuns;
    struct BandSeries {
        const ReportObject* chart = nullptr;
        size_t series = 0;
        Expression x, y;
    };
    QHash<QString, std::vector<BandSeries>> m_bandSeries;     // by the band's lower-case name
    QHash<const ReportObject*, Expression> m_crossHighlights; // by cross-tab memo
};

// What an object's item is before any row.
PreparedItem prototypeOf(const ReportObject& o, const QImage& image);

// A memo as wide as its text on one line, gaps included; a right-aligned one keeps its right
// edge and a centred one its centre, so a memo laid out against the margin stays inside it.
void fitWidth(PreparedItem& item, const QRectF& placed);

// Table rows of a stretched band grow to their tallest cell; the rows below move down. The band's
// items start at out[first].
void stretchTableRows(const std::vector<CompiledObject>& objects, std::vector<PreparedItem>& out,
                      size_t first, double originY, double& height);

} // namespace varnelo::report::engine
