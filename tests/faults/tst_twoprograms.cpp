// The program started twice on one Main.mdb (a double click too many): the
// second copy is refused at once with a message, before it asks for the
// password, and changes nothing, not even a backup. Two copies would
// otherwise overwrite each other's saves unseen and collide in their daily
// copies. The tool's restore stays refused while the program runs, and a
// program killed leaves no lock behind.
#include "core/engine/engine.h"
#include "faultsupport.h"
#include "support/testsupport.h"
#include "core/filecare/locks.h"
#include <QCryptographicHash>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

QByteArray Digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

class TwoPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (testsupport::OnServer())
            GTEST_SKIP() << "about two programs on one file; a server serves many";
        ASSERT_TRUE(m_dir.isValid());
        m_program = m_dir.filePath("quorvane");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KQ_QUORVANE), m_program));
        engine::CreateDatabaseFile(Path(), testsupport::Password);
        engine::Connection connection;
        connection.OpenFile(Path(), testsupport::Password);
        connection.Execute("INSERT INTO PatientProfile (ID, PatientName, City) VALUES (1, 'SARA', 'QUETTA')");
    }

    QString Path() const { return m_dir.filePath("Main.mdb"); }

    // Starts the program beside Main.mdb; the password goes on standard input
    // when given.
    void Start(QProcess &process, const QStringList &options, bool withPassword = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(m_program, QStringList{"--password-stdin", "--messages-to-stderr"} + options);
        if (withPassword) {
            process.write(QByteArray(testsupport::Password) + "\n");
            process.waitForBytesWritten(30000); // the test waits on files, not on the process
        }
        process.closeWriteChannel();
    }

    // Waits until the first program has made its day's copy: by then it holds
    // the file (from before it read the password).
    bool Running()
    {
        const QString copy = m_dir.filePath("Backups/Main-" + QDate::currentDate().toString(Qt::ISODate) + ".mdb");
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(20))
            if (QFile::exists(copy))
                return true;
        return false;
    }

    QStringList Listing() const
    {
        QStringList all;
        for (const QString &folder : {m_dir.path(), m_dir.filePath("Backups")})
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
                all << name + " " + Digest(QDir(folder).filePath(name));
        return all;
    }

    QTemporaryDir m_dir;
    QString m_program;
};

TEST_F(TwoPrograms, TheSecondIsRefusedAtStartAndChangesNothing)
{
    QProcess first;
    Start(first, {});
    ASSERT_TRUE(Running()) << first.readAllStandardError().constData() << qPrintable(Listing().join(", "));
    const QStringList before = Listing();
    backup::FileLock probe;
    EXPECT_NE(probe.Take(Path(), backup::FileLock::OneProgram), "");

    // No password is given to the second: it must end before asking for one.
    QProcess second;
    Start(second, {"--exit-when-shown"}, false);
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(said.contains("Kestrune Quorvane: Kestrune Quorvane is already running with this database file ("
                              + QDir::toNativeSeparators(Path()) + "). Close the other window first."))
        << qPrintable(said);
    EXPECT_FALSE(said.contains("password")) << qPrintable(said);
    EXPECT_TRUE(faults::SanitizerReport(said).isEmpty()) << qPrintable(said);
    EXPECT_EQ(Listing(), before) << "neither Main.mdb nor a backup was touched";

    // The tool's restore is refused as before.
    backup::FileLock restore;
    EXPECT_TRUE(restore.Take(Path(), backup::FileLock::Exclusive).contains("is open in Kestrune Quorvane"));

    // The first one killed, the file is free again.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(60000));
    QProcess third;
    Start(third, {"--exit-when-shown"});
    ASSERT_TRUE(third.waitForFinished(60000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().constData();
}

} // namespace
