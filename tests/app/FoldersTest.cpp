// Which settings file and data folder the rules pick, and a core that keeps them apart.
#include "app/Folders.h"

#include "app/Shell.h"
#include "support/ErrorOf.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace varnelo;
using app::FolderRule;
using varnelo::test::errorOf;
using varnelo::test::TempDir;

namespace {

// The XDG homes of one test, put back as they were afterwards.
class XdgHomes {
public:
    explicit XdgHomes(const TempDir& root)
        : m_config(qgetenv("XDG_CONFIG_HOME")), m_data(qgetenv("XDG_DATA_HOME")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.file(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.file(u"data"_s)));
    }
    ~XdgHomes() {
        restore("XDG_CONFIG_HOME", m_hadConfig, m_config);
        restore("XDG_DATA_HOME", m_hadData, m_data);
    }

private:
    static void restore(const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    QByteArray m_config;
    QByteArray m_data;
    bool m_hadConfig;
    bool m_hadData;
};

QStringList entries(const QString& dir) {
    QStringList names = QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    names.sort();
    return names;
}

TEST(Folders, RulesInOrder) {
    TempDir root;
    const XdgHomes homes(root);
    QDir(root.path()).mkpath(u"exe"_s);
    QDir(root.path()).mkpath(u"portable"_s);
    QDir(root.path()).mkpath(u"chosen"_s);
    root.write(u"portable/Varnelo.ini"_s, "[MailSettings]\n");
    root.write(u"a-file"_s, "x");
    QDir(root.path()).mkpath(u"jobs-only"_s);
    root.write(u"jobs-only/DB.dat"_s, "");
    // A folder named like the settings file is no settings file.
    QDir(root.path()).mkpath(u"exe-with-folder/Varnelo.ini"_s);
    const QString r = root.path() + u'/';
    const QString xdgIni = r + u"config/varnelo/Varnelo.ini"_s;
    const QString xdgData = r + u"data/varnelo/"_s;

    struct Case {
        QString dirOption;
        QString exeDir;
        FolderRule rule;
        QString settingsFile;
        QString dataDir;
    };
    const QList<Case> cases{
        {{}, r + u"exe"_s, FolderRule::Xdg, xdgIni, xdgData},
        {{}, r + u"exe-with-folder"_s, FolderRule::Xdg, xdgIni, xdgData},
        {{}, r + u"portable"_s, FolderRule::Portable, r + u"portable/Varnelo.ini"_s, r + u"portable/"_s},
        {{}, r + u"portable/"_s, FolderRule::Portable, r + u"portable/Varnelo.ini"_s, r + u"portable/"_s},
        {{}, r + u"jobs-only"_s, FolderRule::Portable, r + u"jobs-only/Varnelo.ini"_s, r + u"jobs-only/"_s},
        // --dir wins over a portable folder, which wins over XDG.
        {r + u"chosen"_s, r + u"portable"_s, FolderRule::Option, r + u"chosen/Varnelo.ini"_s,
         r + u"chosen/"_s},
        {r + u"chosen/../exe/"_s, r + u"exe"_s, FolderRule::Option, r + u"exe/Varnelo.ini"_s, r + u"exe/"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.dirOption + u" | "_s + c.exeDir).toStdString());
        const app::Folders found = app::resolveFolders(c.dirOption, c.exeDir);
        EXPECT_EQ(found.rule, c.rule);
        EXPECT_EQ(found.settingsFile, c.settingsFile);
        EXPECT_EQ(found.dataDir, c.dataDir);
    }

    // A relative --dir is answered as an absolute path.
    const QString before = QDir::currentPath();
    QDir::setCurrent(r + u"chosen"_s);
    EXPECT_EQ(app::resolveFolders(u"."_s, r + u"exe"_s).dataDir, r + u"chosen/"_s);
    QDir::setCurrent(before);

    // Answering made nothing.
    EXPECT_EQ(entries(root.path()), (QStringList{u"a-file"_s, u"chosen"_s, u"exe"_s, u"exe-with-folder"_s,
                                                 u"jobs-only"_s, u"portable"_s}));
    EXPECT_TRUE(entries(r + u"chosen"_s).isEmpty());
}

// A mistyped --dir must not look like a fresh install on an empty folder.
TEST(Folders, DirOptionMustNameAFolder) {
    TempDir root;
    root.write(u"Varnelo.ini"_s, "");
    const QString missing = root.file(u"nowhere"_s);
    EXPECT_EQ(errorOf([&] { app::resolveFolders(missing, root.path()); }),
              u"The folder %1 does not exist."_s.arg(missing));
    const QString file = root.file(u"Varnelo.ini"_s);
    EXPECT_EQ(errorOf([&] { app::resolveFolders(file, root.path()); }), u"%1 is not a folder."_s.arg(file));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(Folders, XdgFoldersAreMadePrivateOnlyForTheXdgRule) {
    TempDir root;
    const XdgHomes homes(root);
    const app::Folders xdg = app::resolveFolders({}, root.path());
    app::createFolders(xdg);
    for (const QString& dir : {root.file(u"config/varnelo"_s), root.file(u"data/varnelo"_s)}) {
        const QFileInfo info(dir);
        EXPECT_TRUE(info.isDir()) << dir.toStdString();
        EXPECT_EQ(info.permissions() & 0x0077, 0) << dir.toStdString(); // no group or other bits
    }
    app::createFolders(xdg); // already there: nothing to do

    // The other rules never make a folder.
    app::createFolders(app::Folders::single(root.file(u"gone"_s)));
    EXPECT_FALSE(QFileInfo::exists(root.file(u"gone"_s)));
}

class SplitShellTest : public ::testing::Test {
protected:
    std::unique_ptr<app::Shell> makeShell(const app::Folders& folders) {
        app::Shell::Options options;
        options.keyPath = keys.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        return std::make_unique<app::Shell>(folders, prompter, options);
    }

    TempDir root;
    TempDir keys;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
};

// Settings go to the settings file, the tables and their lock to the data folder, and the XDG
// folders appear only when something is written.
TEST_F(SplitShellTest, TablesInTheDataFolderSettingsInTheSettingsFile) {
    const XdgHomes homes(root);
    const app::Folders folders = app::resolveFolders({}, root.path());
    ASSERT_EQ(folders.rule, FolderRule::Xdg);
    const QString configDir = root.file(u"config/varnelo"_s);
    const QString dataDir = root.file(u"data/varnelo"_s);

    auto shell = makeShell(folders);
    shell->startUp();
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.file(u"config"_s)));
    EXPECT_FALSE(QFileInfo::exists(root.file(u"data"_s)));

    shell->writeSetting(u"MailSettings"_s, u"Host"_s, u"mail.example.com"_s);
    store::MemTable& jobs = shell->jobs();
    jobs.append();
    jobs.field(u"TANIM").setString(u"Gece"_s);
    jobs.post();
    const store::Job job = store::readJob(jobs);
    shell->recordAttempt(app::Shell::jobRef(job), app::SendKind::SendNow, {true, u"250 Ok"_s, {}, 10});

    EXPECT_EQ(entries(configDir), QStringList{u"Varnelo.ini"_s});
    EXPECT_EQ(entries(dataDir), (QStringList{u".varnelo.lock"_s, u"DB.dat"_s, u"Events.journal"_s}));
    EXPECT_EQ(QFileInfo(dataDir).permissions() & 0x0077, 0);

    auto again = makeShell(folders);
    again->startUp();
    EXPECT_EQ(again->mailFields().host, u"mail.example.com"_s);
    ASSERT_EQ(again->jobs().recordCount(), 1);
    EXPECT_EQ(store::readJob(again->jobs()).name, u"Gece"_s);
    EXPECT_EQ(again->history().recordCount(), 1);
}

} // namespace
