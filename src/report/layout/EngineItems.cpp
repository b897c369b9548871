// Items: a compiled object turned into the prepared item of one row, with the field values,
// expressions, barcodes and pictures it shows, and a band's items with the height its stretching
// text needs. The per-row hot path of the engine; the field reads it makes are here so they inline.
#include "report/expressions/Format.h"
#include "report/layout/EngineState.h"
#include "report/layout/RichLayout.h"
#include "report/layout/TextLayout.h"
#include "report/template/RtfText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

// ---------------------------------------------------------------------------------------------
// Field reads

DataSet* Engine::dataSet(const QString& name) {
    auto it = m_setCache.constFind(name);
    if (it != m_setCache.constEnd()) return *it;
    DataSet* set = m_data.find(name);
    // Listed by the template but defined by none of its components: nothing would fill it.
    if (set && !m_data.isDefined(*set)) addError(u"Tanımsız veri kümesi: %1"_s.arg(name));
    m_setCache.insert(name, set);
    return set;
}

QVariant Engine::field(const QString& alias, const QString& fieldName) {
    // A QString, not a builder that would outlive the separator it points to.
    auto key = [&]() -> QString { return alias + QChar(0x1F) + fieldName; };
    if (m_replay) return m_replay->fields.value(key());
    const auto slotOf = [&]() -> FieldSlot& {
        if (m_fieldSlots.size() > 4096) m_fieldSlots.clear(); // texts of passing expressions pile up
        FieldSlot& slot = m_fieldSlots[{&alias, &fieldName}];
        if (!slot.known || slot.alias != alias || slot.field != fieldName) {
            slot = FieldSlot{alias, fieldName, dataSet(alias), 0, -1, true, false};
            if (slot.set) {
                slot.fieldsVersion = slot.set->fieldsVersion() - 1;
                slot.follows = follows(*slot.set);
            }
        }
        return slot;
    };
    FieldSlot* slot = &slotOf();
    DataSet* set = slot->set;
    if (!set) {
        if (alias.compare(u"Engine"_s, Qt::CaseInsensitive) == 0)
            if (std::optional<QVariant> v = engineMember(fieldName)) return *v;
        // A dialog control's property (Edit1.Text): what the form holds when nobody touches it.
        if (const DialogControl* control = m_template.findControl(alias))
            if (std::optional<QVariant> v = control->property(fieldName, m_settings.now)) {
                if (m_recording) m_recording->fields.insert(key(), *v);
                return *v;
            }
        throw Error(u"Veri kümesi bulunamadı: %1"_s.arg(alias));
    }
    // A lookup is read on the row that belongs to its masters' rows; a band walking it keeps it.
    // Following reads other fields, which may move the slots.
    if (slot->follows ? !m_activeSets.contains(set) : !set->isOpen()) {
        follow(*set);
        slot = &slotOf();
    }
    if (slot->fieldsVersion != set->fieldsVersion()) {
        slot->index = set->fieldIndex(fieldName);
        slot->fieldsVersion = set->fieldsVersion();
    }
    const int index = slot->index;
    if (index < 0) {
        if (set->fieldNames().isEmpty())
            return QVariant(); // a set without rows (not defined, or its query failed)
        throw Error(u"%1 veri kümesinde \"%2\" alanı yok"_s.arg(alias, fieldName));
    }
    QVariant v = set->value(index);
    if (m_recording) m_recording->fields.insert(key(), v);
    return v;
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

// Rich text: the RTF of its data field, or its own with the expressions expanded.
void Engine::fillRichText(PreparedItem& item, const CompiledObject& co) {
    const ReportObject& o = *co.object;
    const MemoData& m = *o.memo();
    try {
        if (!o.dataField.isEmpty()) {
            const QVariant v = field(o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName, o.dataField);
            const QByteArray rtf =
                v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
            item.rich = std::make_shared<const RichDocument>(readRtf(rtf, o.font));
        } else if (co.memoText.hasExpressions()) {
            item.rich = std::make_shared<const RichDocument>(
                withRunTexts(*m.rich, co.memoText.expand(*this, m.displayFormat, m.hideZeros)));
        } else {
            item.rich = m.rich;
        }
    } catch (const Error& e) {
        addError(u"\"%1\" zengin metni: %2"_s.arg(o.name, e.message()));
    }
    item.text = item.rich ? item.rich->plainText() : QString();
}

void Engine::fillText(PreparedItem& item, const CompiledObject& co) {
    const ReportObject& o = *co.object;
    const MemoData& m = *o.memo();
    if (m.rich) return fillRichText(item, co);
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
    item.fillStyle = o.fillStyle;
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
        // Lines of a dot-matrix memo follow the printer's line feed, whatever the font's height.
        if (m.dotMatrix) item.lineSpacing = dot_matrix::kLineHeight - text::lineHeight(item.font, 0);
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
    case ObjectKind::Picture:
    case ObjectKind::Ole: { // an OLE object shows its stored preview, if any
        if (!o.picture()) {
            item.kind = K::FrameOnly;
            break;
        }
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
        if (co.autoWidth) fitWidth(item, item.rect);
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
            // A picture that does not load is an error, not an empty frame.
            path = path.trimmed();
            if (QImage linked(path); !linked.isNull())
                item.image = linked;
            else if (!path.isEmpty())
                addError(u"Resim dosyası okunamadı: %1"_s.arg(path));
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
    case ObjectKind::Chart:
        if (o.chart()) fillChart(item, co);
        break;
    default:
        break;
    }
    if (co.hasUrl) item.url = linkOf(co);
}

void Engine::evaluateBand(CompiledBand& cb, double& height, QPointF origin, std::vector<PreparedItem>& out) {
    height = cb.band->rect.height();
    const bool stretched = cb.band->stretched;
    const size_t first = out.size();
    bool tableStretches = false;
    std::vector<size_t> maxHeight;
    // At the band's origin, or at a vertical band's column.
    const auto place = [&](const CompiledObject& co, QPointF at) {
        if (!co.onBeforePrint.isEmpty()) m_script->fire(co.onBeforePrint, co.object);
        if (!co.object->visible) return;
        PreparedItem& item = out.emplace_back(co.prototype);
        makeItem(item, co, at);
        if (!co.onAfterPrint.isEmpty()) m_script->fire(co.onAfterPrint, co.object);
        if (stretched && co.stretches && item.kind == PreparedItem::Kind::Text) {
            const MemoData& m = *co.object->memo();
            const bool cell = co.object->className == u"TfrxTableCell"_s; // takes its row's height
            tableStretches = tableStretches || cell;
            if (m.stretchMode == StretchMode::MaxHeight && !cell) maxHeight.push_back(out.size() - 1);
            const bool upright = qRound(m.rotation) % 180 == 0;
            const double width = (upright ? item.rect.width() : item.rect.height()) - 2 * item.gapX;
            const double textHeight = item.rich
                                          ? text::layoutRich(*item.rich, width, item.wordWrap).height
                                          : text::layout(item.text, item.html, item.font, width,
                                                         item.wordWrap, item.lineSpacing, item.charSpacing)
                                                .height();
            if (upright) {
                double h = textHeight + 2 * item.gapY;
                if (m.stretchMode == StretchMode::ActualHeight || h > item.rect.height())
                    item.rect.setHeight(h);
                height = std::max(height, item.rect.bottom() - origin.y());
            }
        }
    };
    for (const CompiledObject& co : cb.objects)
        place(co, origin);
    printCells(cb, origin, place);
    if (tableStretches) stretchTableRows(cb.objects, out, first, origin.y(), height);
    for (size_t i : maxHeight)
        out[i].rect.setBottom(origin.y() + height);
}

void fitWidth(PreparedItem& item, const QRectF& placed) {
    item.wordWrap = false;
    const text::Layout l =
        text::layout(item.text, item.html, item.font, 0, false, item.lineSpacing, item.charSpacing);
    double textWidth = 0;
    for (const text::Line& line : l.lines)
        textWidth = std::max(textWidth, line.width);
    const double width = textWidth + 2 * item.gapX;
    QRectF r = placed;
    if (item.hAlign == HAlign::Right)
        r.setLeft(placed.right() - width);
    else if (item.hAlign == HAlign::Center)
        r.setLeft(placed.center().x() - width / 2);
    r.setWidth(width);
    item.rect = r;
}

std::vector<PreparedItem> Engine::takeItems(size_t from) {
    std::vector<PreparedItem>& items = m_result.report.pages.back().items;
    std::vector<PreparedItem> taken(std::make_move_iterator(items.begin() + std::ptrdiff_t(from)),
                                    std::make_move_iterator(items.end()));
    items.erase(items.begin() + std::ptrdiff_t(from), items.end());
    return taken;
}

} // namespace varnelo::report::engine
