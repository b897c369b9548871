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

namespace {

using varnelo::mailing::InvalidAddress;
using varnelo::mailing::readAddressList;

// Every entry that reaches an RCPT command is one addr-spec; anything else is refused by name,
// whatever the entries around it.
TEST(StrictRecipients, EntriesThatAreNoAddressAreRefusedByName) {
    const QString refused[] = {
        u"a@x.example> NOTIFY=SUCCESS"_s, // SMTP parameters smuggled after the path
        u"1"_s,
        u"DATA>"_s,
        u"<a@x.example> <b@x.example>"_s, // two addresses run together
        u"<>"_s,
        u"Ali <>"_s,
        u"ops@@firma"_s,
        u"@firma"_s,
        u"ops@"_s,
        u"ops@firma."_s,
        u"a..b@firma"_s,
        u"a b@firma"_s,
        u"<a@x.example> NOTIFY=NEVER"_s,
        u"Ali Veli"_s,
        u"\"Ali Veli\""_s,
        u"<a@x.example>>"_s,
    };
    for (const QString& entry : refused) {
        for (const QString& text : QStringList{entry, u"ok@x.example, "_s + entry + u"; son@x.example"_s}) {
            try {
                readAddressList(text);
                ADD_FAILURE() << "accepted: " << text.toStdString();
            } catch (const InvalidAddress& e) {
                EXPECT_EQ(e.entry(), entry) << text.toStdString() << " -> " << e.entry().toStdString();
                EXPECT_EQ(e.message(), u"Geçersiz adres: \"%1\""_s.arg(entry));
            }
        }
    }
    // An unclosed "<" runs to the end of its line, separators and all.
    EXPECT_THROW(readAddressList(u"<a@x.example; b@x.example\nc@x.example"_s), InvalidAddress);
}

TEST(StrictRecipients, AddrSpecsInEveryAcceptedForm) {
    const QList<MailAddress> got =
        readAddressList(u"a@x.example; Ali Veli <ali.veli@x.example>, \"Smith, J\" <j+rapor@[192.0.2.1]>\n"
                        "<\"ops desk\"@firma> (Operasyon); ayşe@örnek.com.tr;  ;\t"_s);
    const QList<MailAddress> expected{{{}, u"a@x.example"_s},
                                      {u"Ali Veli"_s, u"ali.veli@x.example"_s},
                                      {u"Smith, J"_s, u"j+rapor@[192.0.2.1]"_s},
                                      {{}, u"\"ops desk\"@firma"_s},
                                      {{}, u"ayşe@örnek.com.tr"_s}};
    EXPECT_EQ(got, expected);
}

// The check the job dialog and the import call before a job is saved: the field and the entry.
TEST(StrictRecipients, JobCheckNamesTheFieldAndTheEntry) {
    varnelo::store::Job job;
    job.senderAddress = u" rapor@firma.com.tr "_s;
    job.recipients = u"a@x.example"_s;
    EXPECT_NO_THROW(varnelo::mailing::checkJobAddresses(job));
    struct Case {
        void (*set)(varnelo::store::Job&);
        QString message;
    };
    const Case cases[] = {
        {[](varnelo::store::Job& j) { j.recipients = u"a@x.example, ops@@firma"_s; },
         u"Alıcılar alanında geçersiz adres: \"ops@@firma\""_s},
        {[](varnelo::store::Job& j) { j.cc = u"<>"_s; }, u"CC alanında geçersiz adres: \"<>\""_s},
        {[](varnelo::store::Job& j) { j.bcc = u"b@x.example> NOTIFY=SUCCESS"_s; },
         u"BCC alanında geçersiz adres: \"b@x.example> NOTIFY=SUCCESS\""_s},
        {[](varnelo::store::Job& j) { j.senderAddress = u"rapor@firma> SMTPUTF8"_s; },
         u"Gönderen Mail alanında geçersiz adres: \"rapor@firma> SMTPUTF8\""_s},
    };
    for (const Case& c : cases) {
        varnelo::store::Job bad = job;
        c.set(bad);
        try {
            varnelo::mailing::checkJobAddresses(bad);
            ADD_FAILURE() << "accepted: " << c.message.toStdString();
        } catch (const InvalidAddress& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

} // namespace
