// varneloctl check's list of characters no installed font has, from a template's own texts.
#include "report/layout/StaticTextCheck.h"

#include "report/template/TemplateReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

namespace {

// A memo in each script the fonts of the test packages have, and some characters none has: in a
// memo's literal text (named, each once, at the first memo), inside its expressions (known only
// when the report runs: not named) and in a memo that takes no expressions (named).
TEST(StaticTextCheck, NamesCharactersNoFontHasOnceEach) {
    const QByteArray xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMemoView Name="Covered" Left="0" Top="0" Width="500" Height="20" Text="Şişli Καλημέρα Съешь مرحبا שלום नमस्ते કેમ છો ਸਤਿ สวัสดี 你好 こんにちは"/>
    <TfrxReportTitle Name="Title" Top="0" Height="60" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="300" Height="20" Text="Kod &#x10FFFD; [IIF(1=1, '&#xF8FF;', '')]"/>
      <TfrxMemoView Name="T2" Left="0" Top="20" Width="300" Height="20" Font.Name="Times New Roman" Text="Again &#x10FFFD; and &#x0780;&#x0781;"/>
      <TfrxMemoView Name="T3" Left="0" Top="40" Width="300" Height="20" AllowExpressions="False" Text="[&#x0378;]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)"_s.toUtf8();
    const Template t = parseTemplate(xml);
    const QStringList lines = missingCharacterLines(t);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"Memo \"T1\" (TfrxMemoView) on band \"Title\": "_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"U+10FFFD"_s));
    EXPECT_TRUE(lines[1].startsWith(u"Memo \"T2\""_s) && lines[1].contains(u"U+0780 \u0780"_s))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(u"Memo \"T2\""_s) && lines[2].contains(u"U+0781 \u0781"_s))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(u"Memo \"T3\""_s) && lines[3].contains(u"U+0378"_s))
        << lines[3].toStdString();
    EXPECT_FALSE(lines.join(u'\n').contains(u"U+F8FF"_s));
}

} // namespace
