#include "mailing/Recipients.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using varnelo::mailing::MailAddress;
using varnelo::mailing::parseAddressList;

namespace {

struct Case {
    const char* name;
    QString text;
    QList<MailAddress> expected;
};

class RecipientsTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecipientsTest, ReadsEntriesInOrder) {
    const Case& c = GetParam();
    const QList<MailAddress> got = parseAddressList(c.text);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].displayName, c.expected[i].displayName) << c.name << " #" << i;
        EXPECT_EQ(got[i].address, c.expected[i].address) << c.name << " #" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecipientsTest,
    ::testing::Values(
        Case{"three kinds of entry",
             u"a@x.com; Ali Veli <ali@x.com>, b@y.com"_s,
             {{{}, u"a@x.com"_s}, {u"Ali Veli"_s, u"ali@x.com"_s}, {{}, u"b@y.com"_s}}},
        Case{"separators inside quotes and comments do not split",
             u"\"Smith, John; Jr\" <j@x.com>, a@x.com (Ali, Veli)"_s,
             {{u"Smith, John; Jr"_s, u"j@x.com"_s}, {u"Ali, Veli"_s, u"a@x.com"_s}}},
        Case{"backslash takes the next character",
             u"\"A \\\"B\\\" \\\\ C\" <ab@x.com>"_s,
             {{u"A \"B\" \\ C"_s, u"ab@x.com"_s}}},
        Case{"group name dropped",
             u"Satis Ekibi: a@x.com, b@x.com;c@x.com"_s,
             {{{}, u"a@x.com"_s}, {{}, u"b@x.com"_s}, {{}, u"c@x.com"_s}}},
        Case{"blank, empty and <> entries dropped", u" ,, ;\t<>; a@x.com ;  "_s, {{{}, u"a@x.com"_s}}},
        Case{"line breaks separate entries",
             u"a@x.com\r\nb@x.com\nAyşe Yılmaz <ayse@x.com>\rc@x.com"_s,
             {{{}, u"a@x.com"_s},
              {{}, u"b@x.com"_s},
              {u"Ayşe Yılmaz"_s, u"ayse@x.com"_s},
              {{}, u"c@x.com"_s}}},
        Case{"an open quote or bracket ends at the line break",
             u"\"Ali\nVeli <v@x.com\nb@x.com"_s,
             {{u"Veli"_s, u"v@x.com"_s}, {{}, u"b@x.com"_s}}},
        Case{"a stray quote is no quoted string", u"Veli\" <v@x.com>"_s, {{u"Veli"_s, u"v@x.com"_s}}},
        Case{"empty text", QString(), {}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(uchar(ch))) ch = '_';
        return n;
    });

} // namespace
