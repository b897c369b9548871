// The engine's run: variables, the page templates in order (those that sub-reports name print
// only inside them), and the system variables. prepareReport is the entry point.
#include "report/layout/EngineState.h"
#include "report/template/TemplateCheck.h"

#include <algorithm>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

std::optional<QVariant> Engine::variable(const QString& name) {
    const QString key = name.toLower();
    if (m_crossCell && key == u"value"_s) return m_crossCell->value;
    const Expression* expression = nullptr;
    std::shared_ptr<const Expression> set; // one the script set, kept while it is evaluated
    if (m_script) {
        if (auto it = m_script->values.constFind(key); it != m_script->values.cend()) {
            if (it->metaType() != QMetaType::fromType<std::shared_ptr<const Expression>>()) return *it;
            set = it->value<std::shared_ptr<const Expression>>();
            expression = set.get();
        }
    }
    if (!expression) {
        auto it = m_variables.constFind(key);
        if (it == m_variables.constEnd()) return m_script ? m_script->script.global(name) : std::nullopt;
        expression = &*it;
    }
    if (m_evaluatingVariables.contains(key)) throw Error(u"Değişken kendine başvuruyor: %1"_s.arg(name));
    m_evaluatingVariables.insert(key);
    QVariant v;
    try {
        v = expression->evaluate(*this);
    } catch (...) {
        m_evaluatingVariables.remove(key);
        throw;
    }
    m_evaluatingVariables.remove(key);
    return v;
}

void Engine::enableScript(Template& copy) {
    try {
        m_script = std::make_unique<ScriptBridge>(*this, copy, Script::parse(copy.scriptText));
    } catch (const Error& e) {
        addError(e.message());
    }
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
        if (m_crossCell) return m_crossCell->line;
        int line = m_currentNode ? m_currentNode->line : 0;
        if (m_replay)
            line = m_replay->line;
        else if (m_recording)
            m_recording->line = line;
        return line;
    }
    case SystemVariable::LineHash: {
        if (m_crossCell) return m_crossCell->line;
        int line = m_currentNode ? m_currentNode->lineTotal : 0;
        if (m_replay)
            line = m_replay->lineTotal;
        else if (m_recording)
            m_recording->lineTotal = line;
        return line;
    }
    case SystemVariable::CopyNameHash:
        return QString(); // one copy, which the template's copy names do not name
    }
    return {};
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

    if (m_script && !m_scriptCarried) {
        try {
            m_script->script.runMain(*m_script);
        } catch (const Error& e) {
            addError(e.message());
        }
        if (QString h = m_script->handler(m_template.attributes, u"OnStartReport"_s); !h.isEmpty())
            m_script->fire(h, nullptr);
        m_script->runDialogs();
    }

    bool firstPageTemplate = true;
    for (const ReportPage& page : m_template.pages) {
        if (!page.visible || subreportPages.contains(page.name.toLower())) continue;
        if (m_pageOpen && !page.printOnPreviousPage) finishPage(false);
        m_page = &page;
        m_tree = buildTree(page, false);
        m_reprint.clear();
        m_subOffset = 0;
        if (page.resetPageNumbers && !firstPageTemplate) {
            m_pageNo = 0;
            m_runStarts.push_back(m_result.report.pages.size());
        }
        firstPageTemplate = false;

        // Vertical bands' columns that do not fit across: the page again from a new page for each
        // width, its totals summed again.
        const auto parts = columnParts(*m_tree);
        for (size_t part = 0; part < parts.size(); ++part) {
            std::tie(m_columnFrom, m_columnTo) = parts[part];
            if (part > 0) {
                finishPage(false);
                for (const auto& a : m_aggregates)
                    a->reset();
                for (DataNode& n : m_tree->nodes)
                    n.lineTotal = 0;
            }
            if (!m_pageOpen)
                startPage(true);
            else if (m_tree->title)
                printBand(m_tree->title);
            runPageCrossTabs();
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
        m_columnFrom = 0;
        m_columnTo = std::numeric_limits<size_t>::max();
    }
    finishPage(true);
    if (m_script && m_finalPass) {
        if (QString h = m_script->handler(m_template.attributes, u"OnStopReport"_s); !h.isEmpty())
            m_script->fire(h, nullptr);
    }
    m_totalPages = int(m_result.report.pages.size());
    resolveTotalPages();
    return std::move(m_result);
}

} // namespace varnelo::report::engine

namespace varnelo::report {

namespace {

bool mentions(const QString& text, QStringView word) {
    return text.contains(word, Qt::CaseInsensitive);
}

// Page numbers of anchors set further on are known only after a first run, as is what a double-pass
// script counts while Engine.FinalPass is false.
bool needsTwoPasses(const Template& t) {
    if (mentions(t.scriptText, u"GetAnchorPage")) return true;
    if (t.doublePass && mentions(t.scriptText, u"FinalPass")) return true;
    const auto objectMentions = [](const ReportObject& o) {
        for (const QString& value : o.attributes)
            if (mentions(value, u"GetAnchorPage")) return true;
        return false;
    };
    for (const ReportPage& page : t.pages) {
        for (const ReportObject& o : page.objects)
            if (objectMentions(o)) return true;
        for (const Band& b : page.bands) {
            if (mentions(b.attributes.value(u"OutlineText"_s), u"GetAnchorPage")) return true;
            for (const ReportObject& o : b.objects)
                if (objectMentions(o)) return true;
        }
    }
    return false;
}

} // namespace

PrepareResult prepareReport(const Template& report, ReportData& data, const EngineSettings& settings) {
    // A script changes its objects for the rest of the run, both passes: they walk a copy.
    std::optional<Template> copy;
    if (!isDefaultScript(report.scriptText)) copy = report;
    const Template& walked = copy ? *copy : report;
    engine::EarlierPass earlier;
    if (needsTwoPasses(report)) {
        engine::Engine first(walked, data, settings);
        if (copy) first.enableScript(*copy);
        first.setFirstPass();
        first.run();
        earlier = first.takeEarlierPass();
    }
    engine::Engine engine(walked, data, settings);
    const bool carried = earlier.script.has_value();
    engine.setEarlierPass(std::move(earlier), copy ? &*copy : nullptr);
    if (copy && !carried) engine.enableScript(*copy); // no first pass, or a script that did not parse
    return engine.run();
}

} // namespace varnelo::report
