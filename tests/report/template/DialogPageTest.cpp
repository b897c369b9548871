// Dialog controls as the report reads them while no one opens the dialog.
#include "report/template/TemplateReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

TEST(DialogPage, ControlsAnswerTheirPropertiesAsTheFormWouldOpen) {
    const Template t = parseTemplate(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1"/>
  <TfrxDialogPage Name="Ask" Caption="Choose">
    <TfrxEditControl Name="Edit1" Text="Region 2" MaxLength="20"/>
    <TfrxLabelControl Name="Label1" Caption="Region:"/>
    <TfrxCheckBoxControl Name="Check1" Checked="True"/>
    <TfrxCheckBoxControl Name="Check2" State="cbChecked"/>
    <TfrxCheckBoxControl Name="Check3"/>
    <TfrxComboBoxControl Name="Combo1" Items.Text="North&#13;&#10;South&#13;&#10;" ItemIndex="1"/>
    <TfrxComboBoxControl Name="Combo2" Items.Text="North&#13;&#10;South" ItemIndex="-1"/>
    <TfrxComboBoxControl Name="Combo3" Items.Text="North" ItemIndex="0" Text="Typed"/>
    <TfrxGroupBoxControl Name="Group1">
      <TfrxDateEditControl Name="DateEdit1" Date="46000" Time="0,75"/>
    </TfrxGroupBoxControl>
    <TfrxDateEditControl Name="DateEdit2"/>
  </TfrxDialogPage>
</TfrxReport>)");
    ASSERT_EQ(t.dialogs.size(), 1);
    EXPECT_EQ(t.dialogs[0].caption, u"Choose"_s);
    EXPECT_EQ(t.dialogs[0].controls.size(), 11); // the group box and the date edit inside it
    const QDateTime now(QDate(2026, 12, 15), QTime(9, 0));
    const struct {
        const char* control;
        const char* property;
        QVariant expected;
    } cases[] = {
        {"edit1", "text", u"Region 2"_s}, // Pascal names: letter case does not matter
        {"Edit1", "MaxLength", u"20"_s},
        {"Label1", "Caption", u"Region:"_s},
        {"Check1", "Checked", true},
        {"Check2", "Checked", true},
        {"Check3", "Checked", false},
        {"Combo1", "Text", u"South"_s},
        {"Combo1", "ItemIndex", 1},
        {"Combo1", "Items", u"North\nSouth"_s},
        {"Combo2", "Text", QString()},
        {"Combo3", "Text", u"Typed"_s},
        {"DateEdit1", "Date", QDate(2025, 12, 9)},
        {"DateEdit1", "Time", QTime(18, 0)},
        {"DateEdit2", "Date", QDate(2026, 12, 15)},
        {"Edit1", "Visible", true},
    };
    for (const auto& c : cases) {
        const DialogControl* control = t.findControl(QString::fromLatin1(c.control));
        ASSERT_TRUE(control) << c.control;
        const std::optional<QVariant> v = control->property(QString::fromLatin1(c.property), now);
        ASSERT_TRUE(v) << c.control << "." << c.property;
        EXPECT_EQ(*v, c.expected) << c.control << "." << c.property << " = " << v->toString().toStdString();
    }
    EXPECT_EQ(t.findControl(u"DateEdit1")->page, u"Ask"_s);
    EXPECT_FALSE(t.findControl(u"Edit1")->property(u"Nonsense"));
    EXPECT_FALSE(t.findControl(u"Nobody"));
}
