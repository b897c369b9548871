// The element tree of a template file: gzip and XML read within bounds, then inherited templates
// merged into one tree, from which TemplateReader builds the model.
#include "report/template/TemplateTree.h"

#include "report/template/PropData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

void notReadable(const QString& displayName, const QString& reason) {
    throw TemplateError(u"\"%1\" is not a readable report template: %2"_s.arg(displayName, reason));
}

namespace {

// Templates are outside input: bound what one may cost.
constexpr qint64 kMaxInflatedBytes = 256 * 1024 * 1024;
constexpr int kMaxXmlDepth = 64;
constexpr int kMaxXmlNodes = 2'000'000;
constexpr int kMaxInheritanceDepth = 8;

QByteArray gunzip(const QByteArray& in, const QString& displayName) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        notReadable(displayName, u"the compressed data cannot be read"_s);
    QByteArray out;
    char buffer[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            notReadable(displayName, u"the compressed data is damaged"_s);
        }
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
        if (out.size() > kMaxInflatedBytes) {
            inflateEnd(&zs);
            notReadable(displayName, u"the uncompressed template is too large"_s);
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            notReadable(displayName, u"the compressed data is cut short"_s);
        }
    }
    inflateEnd(&zs);
    return out;
}

bool parseXml(const QByteArray& xml, XmlNode& root, QString& error) {
    QXmlStreamReader reader(xml);
    std::vector<XmlNode*> stack;
    int nodes = 0;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++nodes > kMaxXmlNodes || int(stack.size()) >= kMaxXmlDepth) {
                error = u"it is nested too deeply or too large"_s;
                return false;
            }
            XmlNode* node;
            if (stack.empty()) {
                if (haveRoot) break; // cannot happen in well-formed XML
                haveRoot = true;
                node = &root;
            } else {
                stack.back()->children.emplace_back();
                node = &stack.back()->children.back();
            }
            node->tag = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->attrs.insert(a.qualifiedName().toString(), a.value().toString());
            stack.push_back(node);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty()) stack.pop_back();
        }
    }
    if (reader.hasError()) {
        error = u"%1 (line %2)"_s.arg(reader.errorString()).arg(reader.lineNumber());
        return false;
    }
    if (!haveRoot) {
        error = u"it holds no XML element"_s;
        return false;
    }
    return true;
}

} // namespace

XmlNode readTree(const QByteArray& bytes, const QString& displayName) {
    QByteArray xml = bytes;
    if (xml.size() >= 2 && uchar(xml[0]) == 0x1F && uchar(xml[1]) == 0x8B) xml = gunzip(xml, displayName);
    XmlNode root;
    QString error;
    if (!parseXml(xml, root, error)) {
        // Older files may hold single-byte Turkish text under a utf-8 declaration.
        XmlNode retry;
        QString ignored;
        if (isValidUtf8(xml) || !parseXml(decodeAnsi(xml).toUtf8(), retry, ignored))
            notReadable(displayName, u"it is not XML: "_s + error);
        root = std::move(retry);
    }
    if (root.tag != u"TfrxReport"_s && root.tag != u"inherited"_s)
        notReadable(displayName, u"its root element is <%1>, not a report"_s.arg(root.tag));
    return root;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Inherited templates

XmlNode* findByName(XmlNode& node, const QString& name) {
    for (XmlNode& c : node.children) {
        if (c.name() == name) return &c;
        if (XmlNode* found = findByName(c, name)) return found;
    }
    return nullptr;
}

// The child's <Variables> names the parent's variables it keeps with InheritedName (a new Value
// overrides the parent's) and adds its own with Name. Parent variables it does not name stay where
// they are; each added one goes after the item the child lists before it (at the end before any),
// so it stays in the category the child put it in.
void mergeVariables(XmlNode& base, const XmlNode& child) {
    std::vector<XmlNode>& merged = base.children;
    const auto indexOf = [&](const QString& name) -> qsizetype {
        for (size_t i = 0; i < merged.size(); ++i)
            if (merged[i].name() == name) return qsizetype(i);
        return -1;
    };
    qsizetype anchor = qsizetype(merged.size()) - 1;
    for (const XmlNode& item : child.children) {
        const bool inherited = item.attrs.contains(u"InheritedName"_s);
        const QString name = inherited ? item.attr(u"InheritedName"_s) : item.name();
        if (const qsizetype at = indexOf(name); at >= 0 && !name.isEmpty()) {
            if (item.attrs.contains(u"Value"_s))
                merged[size_t(at)].attrs.insert(u"Value"_s, item.attr(u"Value"_s));
            anchor = at;
            continue;
        }
        XmlNode added = item;
        added.attrs.remove(u"InheritedName"_s);
        added.attrs.insert(u"Name"_s, name);
        merged.insert(merged.begin() + (anchor + 1), std::move(added));
        ++anchor;
    }
}

// Data sets are known by name: the child's list adds to the parent's, whose bands still use them.
void mergeDatasets(XmlNode& base, const XmlNode& child) {
    const auto key = [](const XmlNode& item) {
        const QString name = item.attr(u"DataSetName"_s);
        return (name.isEmpty() ? item.attr(u"DataSet"_s) : name).toLower();
    };
    for (const XmlNode& item : child.children) {
        auto same = std::find_if(base.children.begin(), base.children.end(),
                                 [&](const XmlNode& b) { return key(b) == key(item); });
        if (same != base.children.end())
            *same = item;
        else
            base.children.push_back(item);
    }
}

void applyChild(XmlNode& base, const XmlNode& child, XmlNode& wholeBase) {
    for (auto it = child.attrs.cbegin(); it != child.attrs.cend(); ++it)
        if (it.key() != u"ParentReport"_s) base.attrs.insert(it.key(), it.value());
    const bool atRoot = &base == &wholeBase;
    for (const XmlNode& c : child.children) {
        const QString name = c.name();
        if (c.tag == u"inherited"_s) {
            XmlNode* target = nullptr;
            for (XmlNode& b : base.children)
                if (b.name() == name) {
                    target = &b;
                    break;
                }
            if (!target && !name.isEmpty()) target = findByName(wholeBase, name);
            if (target) applyChild(*target, c, wholeBase);
            continue; // an inherited object the parent does not have: nothing to apply it to
        }
        XmlNode* same = nullptr;
        for (XmlNode& b : base.children)
            if (b.tag == c.tag && b.name() == name) {
                same = &b;
                break;
            }
        const bool mergedList = atRoot && (c.tag == u"Variables"_s || c.tag == u"Datasets"_s);
        if (mergedList && !same) {
            base.children.push_back(XmlNode{c.tag, {}, {}});
            same = &base.children.back();
        }
        if (mergedList && c.tag == u"Variables"_s)
            mergeVariables(*same, c);
        else if (mergedList)
            mergeDatasets(*same, c);
        else if (same && !name.isEmpty())
            applyChild(*same, c, wholeBase);
        else if (same) // other unnamed lists (a memo's Formats): the child repeats them whole
            *same = c;
        else
            base.children.push_back(c);
    }
}

// ParentReport as written: a bare file name, a relative path or an absolute Windows path. Relative
// paths are taken from the child's folder (the working directory only when it is unknown); a path
// that leads nowhere falls back to its file name beside the child, in any letter case as Windows
// would find it.
QString findParent(const QString& written, const QString& baseDir) {
    if (written.isEmpty()) return {};
    QString path = written;
    path.replace(u'\\', u'/');
    const bool windowsAbsolute = path.size() >= 2 && path[1] == u':';
    if (!windowsAbsolute) {
        const QFileInfo asWritten = QDir::isAbsolutePath(path) || baseDir.isEmpty()
                                        ? QFileInfo(path)
                                        : QFileInfo(QDir(baseDir), path);
        if (asWritten.isFile()) return asWritten.absoluteFilePath();
    }
    const QString fileName = path.mid(path.lastIndexOf(u'/') + 1);
    if (fileName.isEmpty() || baseDir.isEmpty()) return {};
    const QDir dir(baseDir);
    if (QFileInfo beside(dir, fileName); beside.isFile()) return beside.absoluteFilePath();
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden))
        if (f.fileName().compare(fileName, Qt::CaseInsensitive) == 0) return f.absoluteFilePath();
    return {};
}

} // namespace

XmlNode resolveInheritance(XmlNode root, const QString& baseDir, const QString& displayName,
                           QStringList chain) {
    if (root.tag != u"inherited"_s) return root;
    const QString written = root.attr(u"ParentReport"_s);
    const QString parentPath = findParent(written, baseDir);
    if (parentPath.isEmpty())
        notReadable(displayName, u"its parent template \"%1\" is not found"_s.arg(written));
    const QString canonical = QFileInfo(parentPath).canonicalFilePath();
    if (chain.contains(canonical) || chain.size() >= kMaxInheritanceDepth)
        notReadable(displayName, u"its parent templates form a loop at \"%1\""_s.arg(parentPath));
    chain.append(canonical);
    QFile file(parentPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTemplateBytes)
        notReadable(displayName, u"its parent template \"%1\" cannot be read"_s.arg(parentPath));
    XmlNode parent = resolveInheritance(readTree(file.readAll(), parentPath),
                                        QFileInfo(parentPath).absolutePath(), parentPath, chain);
    applyChild(parent, root, parent);
    return parent;
}

} // namespace varnelo::report
