// Data: walking a data band's rows with its details and groups, summing the aggregates, and
// filling in the items that show the page total once it is known.
#include "report/layout/EngineState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

QVariant Engine::aggregate(const AggregateNode& node) {
    if (m_replay) return m_replay->aggregates.value(&node);
    AggState* s = m_aggregateIndex.value(&node);
    if (!s && m_script && m_script->script.hasAggregate(&node))
        throw Error(u"Betikteki toplam işlevi bir bandın olay yordamında değil; hangi satırları toplayacağı "
                    u"belli değil"_s);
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

void Engine::openDataSet(DataNode& node) {
    DataSet* set = node.dataSet;
    if (!set) return;
    if (follows(*set)) {
        if (!m_activeSets.contains(set)) follow(*set);
        return;
    }
    if (node.level > 1 || !set->isOpen() || (node.reopen && !m_activeSets.contains(set))) querySet(*set);
}

QVariant Engine::paramValue(const QueryParam& p) {
    if (p.expression.trimmed().isEmpty()) return p.value;
    auto it = m_paramExpressions.constFind(&p);
    if (it == m_paramExpressions.cend()) it = m_paramExpressions.insert(&p, parse(p.expression));
    const Expression e = *it; // evaluating may add others' and move it
    return evaluate(e);
}

bool Engine::querySet(DataSet& set) {
    try {
        m_data.open(set, [this](const QueryParam& p) { return paramValue(p); });
        return true;
    } catch (const Error& e) {
        addError(e.message());
        set.setRows({}, {});
        return false;
    }
}

bool Engine::follows(DataSet& set) {
    auto it = m_follows.constFind(&set);
    if (it != m_follows.cend()) return *it;
    bool result = true; // a cycle: follow lists it
    try {
        result = !m_data.mastersOf(set).empty();
    } catch (const Error&) {
    }
    m_follows.insert(&set, result);
    return result;
}

bool Engine::follow(DataSet& set) {
    try {
        // Masters first, so the key values read from them are those of their own masters' rows.
        for (DataSet* master : m_data.mastersOf(set))
            if (!m_activeSets.contains(master) && (follows(*master) || !master->isOpen())) follow(*master);
        m_data.follow(set, [this](const QueryParam& p) { return paramValue(p); });
        return true;
    } catch (const Error& e) {
        addError(e.message());
        if (!set.isOpen()) set.setRows({}, {});
        return false;
    }
}

void Engine::accumulate(DataNode& node) {
    if (auto it = m_accumulate.find(&node); it != m_accumulate.end()) accumulate(*it);
}

void Engine::accumulate(const std::vector<AggState*>& states) {
    for (AggState* s : states) {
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

// The outermost group that drills down and is not expanded: a mailed report cannot open it, so
// it shows as its header (with its child and footer where the template asks); the rows inside are
// still summed. The size when there is none.
static size_t collapsedGroup(const DataNode& node) {
    for (size_t i = 0; i < node.groups.size(); ++i) {
        const AttributeMap& a = node.groups[i].header->band->attributes;
        if (attributeTrue(a, u"DrillDown"_s) && !attributeTrue(a, u"ExpandDrillDown"_s)) return i;
    }
    return node.groups.size();
}

void Engine::closeGroups(DataNode& node, size_t from, int lastRow) {
    if (node.dataSet && lastRow >= 0) node.dataSet->setRecNo(lastRow);
    const size_t collapsed = collapsedGroup(node);
    for (size_t i = node.groups.size(); i-- > from;) {
        GroupNode& g = node.groups[i];
        if (i < collapsed ||
            (i == collapsed && attributeTrue(g.header->band->attributes, u"ShowFooterIfDrillDown"_s)))
            printBand(g.footer);
        std::erase_if(m_reprint, [&](const Reprint& r) { return r.band == g.header; });
        endKeep(g.header);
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
    const size_t collapsed = collapsedGroup(node);
    // The outline depth each group's header starts at.
    const size_t outlineBase = m_outlineParents.size();
    std::vector<size_t> groupOutline(node.groups.size(), outlineBase);
    for (int row = 0; row < rows; ++row) {
        if (set) set->setRecNo(row);
        if (!node.filter.isEmpty() && !truthy(node.filter, true)) continue;
        if (!node.band->onAfterData.isEmpty()) m_script->fire(node.band->onAfterData, node.band->band);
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
            if (i == changed)
                outlineBack(groupOutline[i]);
            else
                groupOutline[i] = m_outlineParents.size();
            GroupNode& g = node.groups[i];
            g.value = values[i];
            if (auto it = m_resetWithGroup.find(&g); it != m_resetWithGroup.end())
                for (AggState* s : *it)
                    s->reset();
            if (i > collapsed) continue;
            // A group header never stays alone at the bottom of a page. A collapsed one's child
            // prints only when asked: the depth of a full chain leaves it out.
            const bool child =
                i < collapsed || attributeTrue(g.header->band->attributes, u"ShowChildIfDrillDown"_s);
            beginKeep(g.header);
            printBand(g.header, band.rect.height(), child ? 0 : kMaxChildChain);
            if (g.header->band->reprintOnNewPage) m_reprint.push_back({g.header, m_subOffset});
        }
        ++node.line;
        ++node.lineTotal;
        ++m_lineTotal;
        accumulate(node);
        if (collapsed < node.groups.size()) ++m_hidden;
        beginKeep(node.band);
        const size_t rowOutline = m_outlineParents.size();
        printBand(node.band);
        if (!m_bandSeries.isEmpty()) collectBandSeries(*node.band->band);
        for (DataNode* d : node.details) {
            runNode(*d);
            m_currentNode = &node;
        }
        outlineBack(rowOutline);
        endKeep(node.band);
        if (collapsed < node.groups.size()) --m_hidden;
        lastRow = row;
    }
    if (started) {
        closeGroups(node, 0, lastRow);
        std::erase_if(m_reprint, [&](const Reprint& r) { return r.band == node.header; });
        outlineBack(outlineBase);
        printBand(node.footer);
    }
    if (outerWalk)
        set->setRecNo(outerRow);
    else if (set)
        m_activeSets.remove(set);
    m_currentNode = outerNode;
}

void Engine::resolveTotalPages() {
    const int allPages = m_totalPages;
    for (const Deferred& d : m_deferred) {
        m_replay = &d.recording;
        m_pageNo = d.pageNo;
        const size_t runEnd = d.run + 1 < m_runStarts.size() ? m_runStarts[d.run + 1] : size_t(allPages);
        m_totalPages = int(runEnd - m_runStarts[d.run]);
        PreparedPage& page = m_result.report.pages[d.page];
        const QRectF rect = page.spilled ? d.rect : page.items[d.item].rect;
        const QPointF origin = rect.topLeft() - d.object->object->rect.topLeft();
        PreparedItem fresh = d.object->prototype;
        makeItem(fresh, *d.object, origin);
        fresh.rect = rect;
        fresh.line = page.spilled ? d.line : page.items[d.item].line;
        if (d.object->autoWidth) fitWidth(fresh, rect);
        if (page.spilled)
            page.spilled->replaced.emplace_back(d.item, std::move(fresh));
        else
            page.items[d.item] = std::move(fresh);
    }
    m_replay = nullptr;
    m_totalPages = allPages;
}

} // namespace varnelo::report::engine
