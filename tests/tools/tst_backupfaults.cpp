// The program and the tool on what a practice's disk may hold: settings or
// Main.mdb that are no plain file, a NUL in DatabasePath, a restore cut
// between its two renames, and a daily copy that fails when the program
// closes. The real program, copied beside its file, tells each on standard
// error and ends with a fault; Main.mdb stays as it was, byte for byte.
#include "core/engine/engine.h"
#include "support/testsupport.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::Password;

struct Ran
{
    int exitCode = -1;
    QString out;
    QString err;
};

Ran Start(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray(Password) + "\n")
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    Ran run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = "(did not end within a minute)";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Only the program's own lines (not Qt's notes on the environment).
    for (const QString &line : QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n'))
        if (line.startsWith("Kestrune Quorvane: ") || line.startsWith("quorvane-admin: "))
            run.err += line + u'\n';
    return run;
}

QByteArray Hash(const QString &path)
{
    // A named pipe would wait for a writer.
    if (!QFileInfo(path).isFile())
        return "(no file)";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(none)";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class ProgramFolder : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KQ_QUORVANE), Program()));
        engine::CreateDatabaseFile(Main(), Password);
    }
    QString Program() const { return dir.filePath("quorvane"); }
    QString Main() const { return dir.filePath("Main.mdb"); }
    QString Settings() const { return dir.filePath("Kestrune Quorvane.ini"); }
    QString Shown(const QString &name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
    void WriteSettings(const QByteArray &text) const
    {
        QFile file(Settings());
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
    Ran StartProgram() const
    {
        return Start(Program(), {"--password-stdin", "--messages-to-stderr", "--exit-when-shown"});
    }
    Ran Tool(const QStringList &arguments) const
    {
        return Start(QStringLiteral(KQ_ADMIN), arguments + QStringList{"--file", Main(), "--password-stdin"});
    }
    QTemporaryDir dir;
};

struct StartCase
{
    const char *name;
    std::function<void(ProgramFolder &)> make;
    std::function<QString(const ProgramFolder &)> message; // the whole line on standard error
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartingOn : public ProgramFolder, public ::testing::WithParamInterface<StartCase>
{};

// Each is told in a message that names what the file is; none hangs, none
// changes Main.mdb.
TEST_P(StartingOn, WhatIsNoPlainFileIsNamed)
{
    const StartCase &c = GetParam();
    // Where Main.mdb's name is taken, the file is kept aside unchanged.
    const QString kept = Main() + ".kept";
    const QByteArray before = Hash(Main());
    c.make(*this);
    const Ran run = StartProgram();
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);
    EXPECT_EQ(run.err.trimmed(), "Kestrune Quorvane: " + c.message(*this));
    EXPECT_EQ(Hash(QFile::exists(kept) ? kept : Main()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartingOn,
    ::testing::Values(
        StartCase{"a settings file that is a named pipe",
                  [](ProgramFolder &f) { ASSERT_EQ(::mkfifo(QFile::encodeName(f.Settings()).constData(), 0600), 0); },
                  [](const ProgramFolder &f) {
                      return QString("The settings file %1 is a named pipe (FIFO), not a settings file. Replace it "
                                     "with a text file or remove it.")
                          .arg(f.Shown("Kestrune Quorvane.ini"));
                  }},
        StartCase{"a NUL character in DatabasePath",
                  [](ProgramFolder &f) { f.WriteSettings(QByteArray("DatabasePath=Clinic\0Main.mdb\n", 29)); },
                  [](const ProgramFolder &f) {
                      return QString("The settings file %1 gives a DatabasePath= with a NUL character (code 0) at "
                                     "position 7: \"Clinic\\0Main.mdb\". A path holds no such character; write the "
                                     "path again.")
                          .arg(f.Shown("Kestrune Quorvane.ini"));
                  }},
        StartCase{"Main.mdb a named pipe",
                  [](ProgramFolder &f) {
                      QFile::rename(f.Main(), f.Main() + ".kept");
                      ASSERT_EQ(::mkfifo(QFile::encodeName(f.Main()).constData(), 0600), 0);
                  },
                  [](const ProgramFolder &f) {
                      return QString("The database file %1 is a named pipe (FIFO), not a database file.")
                          .arg(f.Shown("Main.mdb"));
                  }},
        StartCase{"Main.mdb a device",
                  [](ProgramFolder &f) {
                      QFile::rename(f.Main(), f.Main() + ".kept");
                      ASSERT_TRUE(QFile::link("/dev/null", f.Main()));
                  },
                  [](const ProgramFolder &f) {
                      return QString("The database file %1 is a character device, not a database file.")
                          .arg(f.Shown("Main.mdb"));
                  }}));

// The daily copy fails and the program is closed at once: the failure is
// told before it ends, and it ends with a fault.
TEST_F(ProgramFolder, ACopyFailingAtCloseIsToldAndEndsWithAFault)
{
    WriteSettings("BackupFolder=unplugged\n");
    const QByteArray before = Hash(Main());
    const Ran run = StartProgram();
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.err);
    EXPECT_TRUE(run.err.contains(QString("Kestrune Quorvane: The daily backup of %1 into %2 failed: the backup folder %2 "
                                         "does not exist (BackupFolder= in the settings file). There is no backup of "
                                         "it yet. Your work is not affected; the program tries again at its next "
                                         "start.\n")
                                     .arg(Shown("Main.mdb"), Shown("unplugged"))))
        << qPrintable(run.err);
    EXPECT_EQ(Hash(Main()), before);
}

// A restore cut between moving Main.mdb aside and putting the copy in its
// place: the program says where the data are and what to run, the tool's
// listing shows both files, and restore --resume finishes it.
TEST_F(ProgramFolder, ARestoreCutShortIsFoundAndFinished)
{
    const QString aside = Main() + ".before-restore-20261201-093000";
    const QString restoring = dir.filePath(".Main.mdb.restoring");
    ASSERT_TRUE(QFile::copy(Main(), restoring));
    ASSERT_TRUE(QFile::rename(Main(), aside));
    const QByteArray copy = Hash(restoring);

    Ran run = StartProgram();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.trimmed(),
              QString("Kestrune Quorvane: The database file %1 does not exist: a restore from a backup was cut short; "
                      "the restored copy is %2, the former file is %3. Nothing is lost. To finish the restore, close "
                      "the program and run: quorvane-admin restore --resume --file \"%1\"")
                  .arg(Shown("Main.mdb"), Shown(".Main.mdb.restoring"), Shown("Main.mdb.before-restore-20261201-093000")));

    run = Tool({"backups"});
    EXPECT_TRUE(run.out.contains(QString("restoring       %1\n      the copy a restore cut short was putting in place; run: "
                                         "restore --resume")
                                     .arg(Shown(".Main.mdb.restoring"))))
        << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QString("former          %1\n      the former file, moved aside by a restore cut short; "
                                         "run: restore --resume")
                                     .arg(Shown("Main.mdb.before-restore-20261201-093000"))))
        << qPrintable(run.out);

    run = Tool({"restore", "--resume"});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_EQ(run.out.trimmed(), QString("Finished the restore: %1 is the restored copy, checked. The former file is "
                                         "kept as %2.")
                                     .arg(Shown("Main.mdb"), Shown("Main.mdb.before-restore-20261201-093000")));
    EXPECT_EQ(Hash(Main()), copy);
    EXPECT_FALSE(QFile::exists(restoring));
    EXPECT_EQ(QFileInfo(Main()).permissions() & 0x0077, 0) << "Main.mdb is the owner's only";

    run = Tool({"restore", "--resume"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.trimmed(),
              QString("quorvane-admin: there is no restore to finish: %1 is in place").arg(Shown("Main.mdb")));
    EXPECT_EQ(Hash(Main()), copy);
}

// Copies the tool writes, and the file it creates or restores, are the owner's only.
TEST_F(ProgramFolder, TheToolsFilesAreTheOwnersOnly)
{
    const QByteArray before = Hash(Main());
    EXPECT_EQ(Tool({"backup", dir.filePath("copy.mdb")}).exitCode, 0);
    EXPECT_EQ(Hash(Main()), before) << "backup only reads";
    Ran run = Start(QStringLiteral(KQ_ADMIN), {"create", "--file", dir.filePath("New.mdb"), "--password-stdin"});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_EQ(Tool({"restore", dir.filePath("copy.mdb")}).exitCode, 0);
    for (const QString name : {"copy.mdb", "New.mdb", "Main.mdb"})
        EXPECT_EQ(QFileInfo(dir.filePath(name)).permissions() & 0x0077, 0) << qPrintable(name);
    EXPECT_EQ(Hash(dir.filePath("copy.mdb")), Hash(Main())) << "the restored copy, byte for byte";
}

} // namespace
