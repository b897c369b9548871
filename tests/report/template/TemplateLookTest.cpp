#include "report/template/TemplateCheck.h"
#include "report/template/TemplateReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

// Of the dot-matrix print styles only superscript and subscript are not printed as such.
TEST(TemplateCheck, ListsDotMatrixStylesNotPrinted) {
    const Template t = parseTemplate(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport DotMatrixReport="True">
  <TfrxDMPPage Name="Page1" FontStyle="0">
    <TfrxReportTitle Name="T">
      <TfrxDMPMemoView Name="Styled" FontStyle="487" Text="x"/>
      <TfrxDMPMemoView Name="Up" FontStyle="9" Text="x"/>
      <TfrxDMPMemoView Name="Down" FontStyle="16" Text="x"/>
      <TfrxDMPLineView Name="L"/>
    </TfrxReportTitle>
  </TfrxDMPPage>
</TfrxReport>)");
    const QStringList expected{
        u"Dot-matrix memo \"Up\" (TfrxDMPMemoView) on band \"T\": superscript and subscript print at the normal size"_s,
        u"Dot-matrix memo \"Down\" (TfrxDMPMemoView) on band \"T\": superscript and subscript print at the normal size"_s,
    };
    EXPECT_EQ(unsupportedFeatures(t), expected) << unsupportedFeatures(t).join(u'\n').toStdString();
}
