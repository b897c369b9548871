// Compilation of a template page into the engine's page tree: its objects with their expressions
// parsed once, its bands chained to their children, data bands nested as master and details with
// their headers, footers and groups, and each aggregate tied to the data band it sums over. Done
// once per page before any row is read.
#include "report/layout/EngineState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

CompiledObject Engine::compile(const ReportObject& o) {
    CompiledObject co;
    co.object = &o;
    auto mentions = [](const QString& s) { return s.contains(u"totalpages"_s, Qt::CaseInsensitive); };
    if (const MemoData* m = o.memo()) {
        const QString trimmed = m->text.trimmed();
        co.mentionsTotalPages = mentions(m->text) || (m_variablesMentionTotalPages && m->text.contains(u'['));
        co.stretches = m->stretchMode != StretchMode::None;
        co.autoWidth = qRound(m->rotation) % 180 == 0 && attributeTrue(o.attributes, u"AutoWidth"_s);
        if (m->rich && m->allowExpressions && o.dataField.isEmpty()) {
            // The runs' texts, expanded together: an expression may read what another set.
            try {
                co.memoText = MemoText(markedText(*m->rich), true);
            } catch (const Error& e) {
                addError(e.message());
            }
        } else if (m->allowExpressions && o.dataField.isEmpty()) {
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
        co.image = p->image();
        if (p->fileLink.trimmed().startsWith(u'[')) co.memoText = MemoText(p->fileLink, true);
    }
    if (const QString url = o.attributes.value(u"URL"_s); !url.trimmed().isEmpty()) {
        co.hasUrl = true;
        try {
            co.url = MemoText(url, true);
        } catch (const Error&) {
            co.url = MemoText(url, false); // brackets that are no expression: an IPv6 host
        }
    }
    co.prototype = prototypeOf(o, co.image);
    if (o.chart()) compileChart(co);
    if (m_script) {
        co.onBeforePrint = m_script->handler(o.attributes, u"OnBeforePrint"_s);
        co.onAfterPrint = m_script->handler(o.attributes, u"OnAfterPrint"_s);
    }
    return co;
}

CompiledBand* Engine::compileBand(PageTree& tree, const Band& b, int depth) {
    CompiledBand& cb = tree.bands.emplace_back();
    cb.band = &b;
    cb.outline = parse(b.attributes.value(u"OutlineText"_s));
    for (const ReportObject& o : b.objects) {
        if (o.kind == ObjectKind::Subreport) {
            if (o.visible) cb.subreports.push_back(&o);
            continue;
        }
        if (o.kind == ObjectKind::CrossTab && o.crossTab) {
            if (o.visible) cb.crossTabs.push_back(&o);
            continue;
        }
        cb.objects.push_back(compile(o));
    }
    splitCells(tree, cb);
    if (m_script) {
        for (CompiledObject& co : cb.objects)
            m_script->compiled(co);
        for (VerticalCell& cell : cb.cells)
            for (CompiledObject& co : cell.objects)
                m_script->compiled(co);
        cb.onBeforePrint = m_script->handler(b.attributes, u"OnBeforePrint"_s);
        cb.onAfterPrint = m_script->handler(b.attributes, u"OnAfterPrint"_s);
        cb.onAfterData = m_script->handler(b.attributes, u"OnAfterData"_s);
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
    for (const ReportObject& o : page.objects) {
        if (o.kind == ObjectKind::CrossTab && o.crossTab) {
            if (o.visible) tree.pageCrossTabs.push_back(&o);
        } else if (o.kind != ObjectKind::Subreport) {
            tree.pageObjects.push_back(compile(o));
        }
    }
    if (m_script)
        for (CompiledObject& co : tree.pageObjects)
            m_script->compiled(co);

    compileVertical(tree);
    std::vector<const Band*> ordered;
    for (const Band& b : page.bands)
        if (b.kind != BandKind::Child && !attributeTrue(b.attributes, u"Vertical"_s)) ordered.push_back(&b);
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
                    // Printing nothing would pass for a report without data.
                    if (!n.dataSet) addError(u"Veri kümesi bulunamadı: %1"_s.arg(setName));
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
    const auto objects = [](CompiledBand* cb) {
        std::vector<const CompiledObject*> out;
        for (const CompiledObject& co : cb->objects)
            out.push_back(&co);
        for (const VerticalCell& cell : cb->cells)
            for (const CompiledObject& co : cell.objects)
                out.push_back(&co);
        return out;
    };
    for (CompiledBand* cb = band; cb; cb = cb->child) {
        QList<const AggregateNode*> nodes;
        for (const CompiledObject* co : objects(cb)) {
            nodes += co->isSingle ? co->single.aggregates() : co->memoText.aggregates();
            nodes += co->highlight.aggregates();
            if (m_script)
                for (const QString* h : {&co->onBeforePrint, &co->onAfterPrint})
                    if (!h->isEmpty()) nodes += m_script->script.aggregates(*h);
        }
        // The band's handlers: their aggregates belong to it as its memos' do.
        if (m_script)
            for (const QString* h : {&cb->onBeforePrint, &cb->onAfterPrint, &cb->onAfterData})
                if (!h->isEmpty()) nodes += m_script->script.aggregates(*h);
        for (const AggregateNode* a : nodes) {
            if (m_aggregateIndex.contains(a)) continue;
            auto state = std::make_unique<AggState>();
            state->node = a;
            state->source = host;
            VerticalBand* across = nullptr; // sums a vertical band's rows
            if (!a->band.isEmpty()) {
                state->source = nullptr;
                for (DataNode& n : tree.nodes)
                    if (sameName(n.band->band->name, a->band)) state->source = &n;
                for (VerticalBand& v : tree.vertical)
                    if (sameName(v.band->name, a->band)) across = &v;
                if (!state->source && !across)
                    addError(u"Toplam işlevinin bandı bulunamadı: %1"_s.arg(a->band));
            }
            if (across) across->aggregates.push_back(state.get());
            if (state->source) m_accumulate[state->source].push_back(state.get());
            if (!across && !(a->flags & AggregateNode::RunningTotal)) {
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

} // namespace varnelo::report::engine
