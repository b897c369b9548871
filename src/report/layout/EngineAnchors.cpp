// Anchors, links and the document outline: Engine.AddAnchor and Engine.GetAnchorPage for scripts
// and memo expressions, the links of objects with a URL, and the outline entries of bands with an
// OutlineText, nested as their bands are.
#include "report/layout/EngineState.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

bool named(const QString& a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// What a link may lead to: a web page, a mail address or an anchor of the report. Other schemes
// (javascript:, file:, data:...) could run or open something on the reader's machine; links taken
// from report data are not trusted with them and are left out.
QString safeLink(QString text) {
    text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    text = text.trimmed();
    if (text.startsWith(u'#')) return text.size() > 1 ? text : QString();
    if (text.startsWith(u"www."_s, Qt::CaseInsensitive)) text.prepend(u"http://"_s);
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https" && scheme != u"mailto")) return {};
    if (scheme != u"mailto" && url.host().isEmpty()) return {};
    return QString::fromLatin1(url.toEncoded());
}

} // namespace

EarlierPass Engine::takeEarlierPass() {
    EarlierPass out;
    for (auto it = m_anchorIndex.cbegin(); it != m_anchorIndex.cend(); ++it)
        out.anchorPages.insert(it.key(), m_anchorPageNos[*it]);
    if (m_script) {
        out.script.emplace(std::move(m_script->script));
        out.scriptValues = m_script->values;
        m_script.reset();
    }
    return out;
}

void Engine::setEarlierPass(EarlierPass earlier, Template* scriptCopy) {
    m_earlierAnchorPages = std::move(earlier.anchorPages);
    if (earlier.script && scriptCopy) {
        m_script = std::make_unique<ScriptBridge>(*this, *scriptCopy, std::move(*earlier.script));
        m_script->values = std::move(earlier.scriptValues);
        m_scriptCarried = true;
    }
}

std::optional<QVariant> Engine::engineMember(const QString& name) {
    if (named(name, u"PageNo")) return m_pageNo;
    if (named(name, u"TotalPages")) return m_totalPages;
    if (named(name, u"FinalPass")) return m_finalPass;
    if (named(name, u"CurY")) return m_y - m_bodyTop;
    if (named(name, u"FreeSpace")) return m_pageOpen ? std::max(0.0, m_bodyBottom - m_y) : 0.0;
    if (named(name, u"CurLine")) return systemVariable(SystemVariable::Line);
    if (named(name, u"CurColumn")) return m_column + 1;
    return std::nullopt;
}

std::optional<QVariant> Engine::method(const QString& object, const QString& name, const QVariantList& args) {
    if (!named(object, u"Engine") || args.size() != 1) return std::nullopt;
    const QString text = value::toString(args[0], m_settings.format);
    if (named(name, u"AddAnchor")) {
        addAnchor(text);
        return QVariant();
    }
    if (named(name, u"GetAnchorPage")) return anchorPage(text);
    return std::nullopt;
}

// At the current position; before the first page is open, at the top of the page to come.
void Engine::addAnchor(const QString& name) {
    if (name.isEmpty() || m_replay) return; // a page total's item made again sets nothing anew
    std::vector<PreparedPage>& pages = m_result.report.pages;
    const bool open = m_pageOpen && !pages.empty();
    std::vector<PreparedAnchor>& anchors = m_result.report.anchors;
    if (!m_anchorIndex.contains(name)) m_anchorIndex.insert(name, anchors.size());
    anchors.push_back({name, {open ? pages.size() - 1 : pages.size(), open ? m_y : 0}});
    m_anchorPageNos.push_back(open ? m_pageNo : m_pageNo + 1);
}

// An anchor this pass has passed, else where the first pass found it; 0 when neither knows it.
int Engine::anchorPage(const QString& name) const {
    if (auto it = m_anchorIndex.constFind(name); it != m_anchorIndex.cend()) return m_anchorPageNos[*it];
    return m_earlierAnchorPages.value(name, 0);
}

QString Engine::linkOf(const CompiledObject& co) {
    try {
        return safeLink(co.url.expand(*this, {}, false));
    } catch (const Error& e) {
        addError(e.message());
        return {};
    }
}

void Engine::bandPlaced(const CompiledBand* cb, double top, size_t anchorsFrom) {
    if (m_result.report.pages.empty()) return;
    std::vector<PreparedAnchor>& anchors = m_result.report.anchors;
    for (size_t i = anchorsFrom; i < anchors.size(); ++i) {
        anchors[i].place = {m_result.report.pages.size() - 1, top};
        m_anchorPageNos[i] = m_pageNo;
    }
    if (cb->outline.isEmpty()) return;
    QString title;
    try {
        title = value::toString(evaluate(cb->outline), m_settings.format).simplified();
    } catch (const Error& e) {
        addError(e.message());
    }
    if (title.isEmpty()) return;
    std::vector<OutlineEntry>& outline = m_result.report.outline;
    outline.push_back({title,
                       {m_result.report.pages.size() - 1, top},
                       m_outlineParents.empty() ? -1 : m_outlineParents.back()});
    if (cb->band->kind == BandKind::GroupHeader || cb->band->isDataBand())
        m_outlineParents.push_back(int(outline.size() - 1));
}

} // namespace varnelo::report::engine
