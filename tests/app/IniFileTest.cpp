#include "app/IniFile.h"

#include "common/Error.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using varnelo::app::IniFile;
using varnelo::test::TempDir;

namespace {

// A settings file as an operator may have edited it: CRLF line ends, a comment, odd spacing,
// a line that is no entry, a blank line between sections and no line end at the very end.
const QByteArray kHandEdited = "; edited by hand\r\n"
                               "[MailSettings]\r\n"
                               "Host = smtp.example.com \r\n"
                               "User=ops@example.com\r\n"
                               "Pass=enc1:AAAA\r\n"
                               "Port=25\r\n"
                               "SSL=1\r\n"
                               "TLS=1\r\n"
                               "no equals sign here\r\n"
                               "\r\n"
                               "[DB]\r\n"
                               "ConStr=enc1:BBBB\r\n"
                               "\r\n"
                               "[LastEvents]\r\n"
                               "12=13.12.2026 08:32:05\r\n"
                               "7=01.01.2026";

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    QString path = dir.file(u"Varnelo.ini"_s);
    IniFile ini{path};
};

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsEmptyAndCreatesNothing) {
    EXPECT_EQ(ini.readString(u"MailSettings", u"Host"), QString());
    EXPECT_EQ(ini.readString(u"LastEvents", u"12", true), QString());
    EXPECT_FALSE(dir.exists(u"Varnelo.ini"_s));

    dir.write(u"Varnelo.ini"_s, kHandEdited);
    EXPECT_EQ(ini.readString(u"Nowhere", u"Host"), QString());
    EXPECT_EQ(ini.readString(u"MailSettings", u"Nothing"), QString());
    EXPECT_EQ(ini.readString(u"DB", u"Host"), QString()) << "keys belong to their own section only";
    EXPECT_EQ(ini.readString(u"MailSettings", u"no equals sign here"), QString());
}

TEST_F(IniFileTest, FirstWriteCreatesFileWithJustThatSectionAndKey) {
    ini.writeString(u"MailSettings", u"Host", u"smtp.example.com"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[MailSettings]\nHost=smtp.example.com\n");
    EXPECT_EQ(ini.readString(u"MailSettings", u"Host"), u"smtp.example.com"_s);
}

TEST_F(IniFileTest, ReadsAreCutTo2047CharactersUnlessUncapped) {
    QString value;
    for (int i = 0; i < 3000; ++i)
        value += QChar(u'a' + i % 26);
    ini.writeString(u"DB", u"ConStr", value);
    EXPECT_EQ(ini.readString(u"DB", u"ConStr"), value.first(2047));
    EXPECT_EQ(ini.readString(u"DB", u"ConStr", true), value);
}

TEST_F(IniFileTest, NamesMatchInAnyLetterCaseAndValuesAreTrimmed) {
    dir.write(u"Varnelo.ini"_s, kHandEdited);
    for (const auto& [section, key] : {std::pair{u"MailSettings"_s, u"Host"_s},
                                       {u"mailsettings"_s, u"host"_s},
                                       {u"MAILSETTINGS"_s, u"HOST"_s}}) {
        EXPECT_EQ(ini.readString(section, key), u"smtp.example.com"_s) << section.toStdString();
    }
    // A write in other letter case replaces the line instead of adding a second key.
    ini.writeString(u"MAILSETTINGS", u"port", u"587"_s);
    const QByteArray bytes = dir.read(u"Varnelo.ini"_s);
    EXPECT_TRUE(bytes.contains("\r\nport=587\r\n"));
    EXPECT_FALSE(bytes.contains("Port=25"));
    EXPECT_EQ(ini.readString(u"MailSettings", u"Port"), u"587"_s);
}

// Each write changes exactly one line, or adds one; every other byte stays as it was.
TEST_F(IniFileTest, WriteTouchesOnlyItsOwnLine) {
    struct Case {
        const char* name;
        QString section, key, value;
        QByteArray expected;
    };
    QByteArray replacedPort = kHandEdited;
    replacedPort.replace("Port=25\r\n", "Port=587\r\n");
    QByteArray addedKey = kHandEdited;
    addedKey.replace("no equals sign here\r\n", "no equals sign here\r\nHelo=varnelo\r\n");
    const Case cases[] = {
        {"replace", u"MailSettings"_s, u"Port"_s, u"587"_s, replacedPort},
        {"add key at end of section", u"MailSettings"_s, u"Helo"_s, u"varnelo"_s, addedKey},
        {"add key to last section without final line end", u"LastEvents"_s, u"40"_s, u"02.01.2026"_s,
         kHandEdited + "\r\n40=02.01.2026\r\n"},
        {"add section at end", u"Extra"_s, u"Key"_s, u"v"_s, kHandEdited + "\r\n[Extra]\r\nKey=v\r\n"},
        {"line breaks become blanks", u"MailSettings"_s, u"Port"_s, u"5\r\n8\n7\r"_s,
         QByteArray(kHandEdited).replace("Port=25\r\n", "Port=5 8 7 \r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(u"Varnelo.ini"_s, kHandEdited);
        ini.writeString(c.section, c.key, c.value);
        EXPECT_EQ(dir.read(u"Varnelo.ini"_s), c.expected);
    }
}

TEST_F(IniFileTest, MixedLineEndsKeepEveryLine) {
    // The file's style is a lone CR; an added line must not swallow the blank line after it.
    dir.write(u"Varnelo.ini"_s, "[S]\rK=v\n\n[T]\r");
    ini.writeString(u"S", u"N", u"1"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[S]\rK=v\nN=1\r\n\n[T]\r");
    EXPECT_EQ(ini.readString(u"T", u"N"), QString());
    ini.writeString(u"T", u"N", u"2"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[S]\rK=v\nN=1\r\n\n[T]\rN=2\r");
}

TEST_F(IniFileTest, FirstOfDuplicateKeysCountsAndIsReplaced) {
    dir.write(u"Varnelo.ini"_s, "[S]\nK=first\nk=second\n[S]\nK=third\n");
    EXPECT_EQ(ini.readString(u"S", u"K"), u"first"_s);
    ini.writeString(u"S", u"K", u"new"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[S]\nK=new\nk=second\n[S]\nK=third\n");
}

// A whole section in one read gives what reading its keys one by one gives.
TEST_F(IniFileTest, SectionReadAgreesWithKeyReads) {
    dir.write(u"Varnelo.ini"_s, kHandEdited +
                                    "\r\n[lastevents]\r\n99=later section\r\n[S]\nK=first\nk=second\n"
                                    "Q=\"quoted\"\n[S]\nK=third\nL=4\n");
    const struct {
        QString section;
        QStringList keys;
    } cases[] = {{u"LastEvents"_s, {u"12"_s, u"7"_s}},
                 {u"mailsettings"_s, {u"Host"_s, u"User"_s, u"Pass"_s, u"Port"_s, u"SSL"_s, u"TLS"_s}},
                 {u"S"_s, {u"K"_s, u"Q"_s}},
                 {u"Nowhere"_s, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section.toStdString());
        const auto entries = ini.readSection(c.section);
        QStringList keys;
        for (const auto& [key, value] : entries) {
            keys << key;
            EXPECT_EQ(value, ini.readString(c.section, key)) << key.toStdString();
        }
        EXPECT_EQ(keys, c.keys);
    }
    EXPECT_TRUE(IniFile(dir.file(u"missing.ini"_s)).readSection(u"S").isEmpty());
}

TEST_F(IniFileTest, QuotedValuesReadWithoutQuotesAndRoundTrip) {
    dir.write(u"Varnelo.ini"_s, "[S]\nA=\"quoted value\"\nB='x'\nC=\"half\n");
    EXPECT_EQ(ini.readString(u"S", u"A"), u"quoted value"_s);
    EXPECT_EQ(ini.readString(u"S", u"B"), u"x"_s);
    EXPECT_EQ(ini.readString(u"S", u"C"), u"\"half"_s);
    ini.writeString(u"S", u"D", u"\"kept\""_s);
    EXPECT_EQ(ini.readString(u"S", u"D"), u"\"kept\""_s);
}

TEST_F(IniFileTest, Windows1254FileIsReadAndWrittenInItsCodePage) {
    // "Şükrü" and "İğdır" in Windows-1254; the bytes are not UTF-8.
    const QByteArray original = "[MailSettings]\nUser=\xDE\xFCkr\xFC\nHost=h\n";
    dir.write(u"Varnelo.ini"_s, original);
    EXPECT_EQ(ini.readString(u"MailSettings", u"User"), u"Şükrü"_s);
    ini.writeString(u"MailSettings", u"Host", u"İğdır"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[MailSettings]\nUser=\xDE\xFCkr\xFC\nHost=\xDD\xF0\x64\xFDr\n");
    EXPECT_EQ(ini.readString(u"MailSettings", u"Host"), u"İğdır"_s);

    // A UTF-8 file stays UTF-8.
    dir.write(u"Varnelo.ini"_s, "[MailSettings]\nUser=Şükrü\n");
    ini.writeString(u"MailSettings", u"Host", u"İğdır"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "[MailSettings]\nUser=Şükrü\nHost=İğdır\n");
}

TEST_F(IniFileTest, ByteOrderMarkIsKept) {
    dir.write(u"Varnelo.ini"_s, "\xEF\xBB\xBF[S]\nK=v\n");
    EXPECT_EQ(ini.readString(u"S", u"K"), u"v"_s);
    ini.writeString(u"S", u"K", u"w"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), "\xEF\xBB\xBF[S]\nK=w\n");
}

TEST_F(IniFileTest, WriteKeepsPermissionsOfTheOldFile) {
    dir.write(u"Varnelo.ini"_s, "[S]\nK=v\n");
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, perms));
    ini.writeString(u"S", u"K", u"w"_s);
    const auto mask = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                      QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & mask, perms);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Varnelo.ini"_s})
        << "no temporary file is left behind";
}

TEST_F(IniFileTest, UnwritablePathRaisesWithTheFullPath) {
    const QString missingFolder = dir.file(u"gone/Varnelo.ini"_s);
    const QString folderInTheWay = dir.file(u"Folder.ini"_s);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"Folder.ini"_s));
    const std::pair<QString, QString> cases[] = {{missingFolder, u"No such file or directory"_s},
                                                 {folderInTheWay, u"Is a directory"_s}};
    for (const auto& [target, reason] : cases) {
        try {
            IniFile(target).writeString(u"MailSettings", u"Port", u"25"_s);
            ADD_FAILURE() << "no error for " << target.toStdString();
        } catch (const varnelo::Error& e) {
            EXPECT_EQ(e.message(), u"Unable to write to "_s + target + u": "_s + reason);
        }
    }
    EXPECT_FALSE(QFile::exists(missingFolder));
    EXPECT_EQ(IniFile(folderInTheWay).readString(u"MailSettings", u"Port"), QString());
}

// A full disk: the write fails with the system's reason and the file keeps every byte.
TEST(IniFileFullDisk, FailedWriteKeepsTheWholeFile) {
    varnelo::test::SmallFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const QString path = fs.file(u"Varnelo.ini"_s);
    const IniFile ini(path);
    QByteArray large = kHandEdited + "\r\n";
    for (int i = 0; large.size() < 7000; ++i)
        large += "; operator's note " + QByteArray::number(i) + " about the report jobs\r\n";
    ASSERT_TRUE(fs.write(u"Varnelo.ini"_s, large));
    ini.writeString(u"MailSettings", u"Port", u"587"_s); // fits
    const QByteArray before = fs.read(u"Varnelo.ini"_s);
    ASSERT_TRUE(before.contains("Port=587\r\n"));
    ASSERT_EQ(before.size(), large.size() + 1);

    ASSERT_GT(fs.fill(), 0);
    try {
        ini.writeString(u"MailSettings", u"Port", u"25"_s);
        ADD_FAILURE() << "no error";
    } catch (const varnelo::Error& e) {
        EXPECT_EQ(e.message(), u"Unable to write to "_s + path + u": No space left on device"_s);
    }
    EXPECT_EQ(fs.read(u"Varnelo.ini"_s), before);
    EXPECT_EQ(fs.entries(), (QStringList{u"Varnelo.ini"_s, varnelo::test::SmallFileSystem::kFiller}));
    EXPECT_EQ(ini.readString(u"MailSettings", u"Port"), u"587"_s);

    fs.unfill();
    ini.writeString(u"MailSettings", u"Port", u"25"_s);
    EXPECT_EQ(ini.readString(u"MailSettings", u"Port"), u"25"_s);
}

} // namespace
