// Fuzzes the template reader (plain and gzip XML, inherited templates, PropData of pictures,
// queries and the root) and the property-stream decoder on its own.
#include "report/template/PropData.h"
#include "report/template/TemplateCheck.h"
#include "report/template/TemplateReader.h"

#include <cstddef>
#include <cstdint>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// A parent template beside the input, so that <inherited ParentReport="parent.fr3"> merges.
const QString& baseDir() {
    static QTemporaryDir dir;
    static const bool written = [] {
        QFile f(dir.filePath(u"parent.fr3"_s));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ReportOptions.Name="Parent"><TfrxReportPage Name="Page1"><TfrxMasterData Name="MD" Top="10" Height="20">
<TfrxMemoView Name="Memo1" Text="[A]" Font.Height="-13"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
        return true;
    }();
    static const QString path = written ? dir.path() : QString();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const varnelo::report::Template t = varnelo::report::parseTemplate(bytes, baseDir());
        (void)varnelo::report::unsupportedFeatures(t);
    } catch (const varnelo::Error&) {
    }
    (void)varnelo::report::decodePropStream(bytes);
    (void)varnelo::report::parseAttributeList(QString::fromLatin1(bytes.left(4096)));
    return 0;
}
