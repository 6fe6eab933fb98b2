// Where the program and the tool find Main.mdb: beside a copy run from its
// own folder, in the user's data folder for the installed program, or where
// DatabasePath= in the settings file says.
#include "core/base/paths.h"
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(DataPath, BesideACopyInTheUsersFolderWhenInstalledOrAsTheSettingsSay)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString userFolder = QDir(home.path()).filePath("Kestrune Quorvane");
    EXPECT_EQ(base::UserDataFolder(), userFolder);

    QTemporaryDir portable;
    const QString installed = base::InstalledProgramFolder();
    struct Case
    {
        const char *name;
        QString programFolder;
        QString setting; // DatabasePath= in the settings file, when not empty
        QString expected;
    };
    const QList<Case> cases = {
        {"a copy run from its own folder", portable.path(), {}, QDir(portable.path()).filePath("Main.mdb")},
        {"the installed program", installed, {}, QDir(userFolder).filePath("Main.mdb")},
        {"a path relative to the settings file", portable.path(), "data/Practice.mdb",
         QDir(portable.path()).filePath("data/Practice.mdb")},
        {"an absolute path", installed, "/srv/practice/Main.mdb", "/srv/practice/Main.mdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString settingsPath = base::SettingsPath(base::DataFolder(c.programFolder));
        QDir().mkpath(QFileInfo(settingsPath).absolutePath());
        QFile::remove(settingsPath);
        if (!c.setting.isEmpty()) {
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue("DatabasePath", c.setting);
        }
        EXPECT_EQ(base::DatabasePath(c.programFolder), c.expected);
    }
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
}

} // namespace
