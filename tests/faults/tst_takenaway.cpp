// The file is taken away while the program runs: made read-only, deleted,
// or its disk runs full (on a server: the server's disk). Each write then
// reports CreateRecord's or UpdateRecord's failure with a description that
// says what happened, no write is reported saved that was not, and what was
// saved stays intact. (A server stopped under the program is in
// tst_serverfaults and tst_serverrestart.)
#include "core/engine/engine.h"
#include "faultsupport.h"
#include "support/testsupport.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString CreateFailure = QStringLiteral("Error while creating new record.\r\n");
const QString UpdateFailure = QStringLiteral("Error while updating record.\r\n");

class TakenAway : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (testsupport::OnServer())
            GTEST_SKIP() << "about the file itself (its permissions, its folder, its disk): the server keeps its "
                            "own files";
        MakeFolder();
    }
    void MakeFolder()
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.filePath("clinic");
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    void TearDown() override
    {
        chmod(QFile::encodeName(m_folder).constData(), 0755);
        if (m_mounted)
            umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    QString Path() const { return QDir(m_folder).filePath("Main.mdb"); }

    // A file with two saved entries, 1 and 2, written by the writer itself.
    void Saved(faults::Writer &writer)
    {
        ASSERT_TRUE(writer.Command("create 1").startsWith("ok "));
        ASSERT_TRUE(writer.Command("create 2").startsWith("ok "));
    }

    // The file, read afresh, holds exactly the entries numbered in expected.
    void ExpectEntries(const QList<qint64> &expected)
    {
        const faults::DatabaseState state = faults::ReadDatabase(Path());
        ASSERT_TRUE(state.openFailure.isEmpty()) << qPrintable(state.openFailure);
        if (!testsupport::OnServer()) {
            EXPECT_EQ(state.integrity, QStringList{"ok"});
        }
        EXPECT_TRUE(state.wrongEntries.isEmpty());
        QList<qint64> numbers = state.entries.values();
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, expected);
    }

    // Failure replies carry the routine's text and a description holding one of the words.
    static void ExpectFailure(const QString &reply, const QString &routineText, const QStringList &words)
    {
        ASSERT_TRUE(reply.startsWith("fail ")) << "reported saved: " << qPrintable(reply);
        const QString message = faults::MessageOf(reply);
        EXPECT_TRUE(message.startsWith(routineText)) << qPrintable(message);
        const QString description = message.mid(routineText.size());
        bool said = false;
        for (const QString &word : words)
            said = said || description.contains(word, Qt::CaseInsensitive);
        EXPECT_TRUE(said) << "unclear description: " << qPrintable(description);
        std::cout << "  reported: " << qPrintable(QString(message).replace("\r\n", " / ")) << std::endl;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    bool m_mounted = false;
};

TEST_F(TakenAway, ReadOnlyFolderRefusesEveryWrite)
{
    engine::CreateDatabaseFile(Path(), testsupport::Password);
    faults::GiveToNobody(m_dir.path());
    faults::Writer writer(Path(), "commands", true);
    Saved(writer);
    // File and folder read-only: no journal can be made, so no save can be safe.
    ASSERT_EQ(chmod(QFile::encodeName(Path()).constData(), 0444), 0);
    ASSERT_EQ(chmod(QFile::encodeName(m_folder).constData(), 0555), 0);
    ExpectFailure(writer.Command("create 3"), CreateFailure, {"read-only", "readonly", "permission"});
    ExpectFailure(writer.Command("update 1 4"), UpdateFailure, {"read-only", "readonly", "permission"});
    ASSERT_EQ(chmod(QFile::encodeName(m_folder).constData(), 0755), 0);
    ExpectEntries({1, 2});
}

TEST_F(TakenAway, ReadOnlyFileSavesOnlyWhatItReports)
{
    engine::CreateDatabaseFile(Path(), testsupport::Password);
    faults::GiveToNobody(m_dir.path());
    faults::Writer writer(Path(), "commands", true);
    Saved(writer);
    ASSERT_EQ(chmod(QFile::encodeName(Path()).constData(), 0444), 0);
    // The open connection may still write; whatever it reports must be so.
    const QString created = writer.Command("create 3");
    const QString updated = writer.Command("update 1 4");
    QList<qint64> expected{2};
    expected << (updated.startsWith("ok ") ? 4 : 1);
    if (created.startsWith("ok "))
        expected << 3;
    else
        ExpectFailure(created, CreateFailure, {"read-only", "readonly", "permission"});
    std::sort(expected.begin(), expected.end());
    ExpectEntries(expected);
}

TEST_F(TakenAway, DeletedFileRefusesEveryWrite)
{
    engine::CreateDatabaseFile(Path(), testsupport::Password);
    faults::Writer writer(Path(), "commands");
    Saved(writer);
    const QString kept = m_dir.filePath("kept.mdb");
    // Moved away (the same as deleted for the program) so that we can look at it after.
    ASSERT_TRUE(QFile::rename(Path(), kept));
    ExpectFailure(writer.Command("create 3"), CreateFailure, {"deleted", "moved"});
    ExpectFailure(writer.Command("update 1 4"), UpdateFailure, {"deleted", "moved"});
    ASSERT_TRUE(QFile::rename(kept, Path()));
    ExpectEntries({1, 2});
}

TEST_F(TakenAway, FullDiskRefusesTheWriteThatDoesNotFitAndRecovers)
{
    // A small disk of its own (root may mount a tmpfs); otherwise a file size
    // limit on the writer, which the system reports as EFBIG, not ENOSPC.
    m_mounted = geteuid() == 0 && !qEnvironmentVariableIsSet("KQ_FAULT_NO_MOUNT")
                && mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, "size=512k") == 0;
    engine::CreateDatabaseFile(Path(), testsupport::Password);
    faults::Writer writer(Path(), "commands");
    Saved(writer);
    const QString filler = QDir(m_folder).filePath("filler");
    if (m_mounted) {
        // Fill the disk to the last few kilobytes.
        QFile fill(filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        fill.close();
    } else {
        ASSERT_EQ(writer.Command(QStringLiteral("fsize %1").arg(QFileInfo(Path()).size())), "ok 0");
    }
    // Larger and larger entries until one does not fit.
    QList<qint64> saved{1, 2};
    QString reply;
    for (qint64 n = 3; n < 200; ++n) {
        reply = writer.Command(QStringLiteral("create %1").arg(n));
        if (!reply.startsWith("ok "))
            break;
        saved << n;
    }
    ExpectFailure(reply, CreateFailure, {"disk is full", "could not be read or written"});
    ExpectFailure(writer.Command("update 1 300"), UpdateFailure, {"disk is full", "could not be read or written"});
    ExpectEntries(saved);
    // Room again: the same connection saves again.
    if (m_mounted) {
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_TRUE(writer.Command("create 500").startsWith("ok "));
        saved << 500;
        ExpectEntries(saved);
    }
}

// The server's disk full, on the test server only.
class ServerTakenAway : public TakenAway
{
protected:
    void SetUp() override
    {
        if (!testsupport::OnServer())
            GTEST_SKIP() << "the server's disk: on the file, TakenAway.FullDiskRefusesTheWriteThatDoesNotFitAndRecovers "
                            "fills a real one";
        MakeFolder();
    }
};

TEST_F(ServerTakenAway, FullDiskRefusesEveryWriteAndRecovers)
{
    testsupport::TempDatabase db;
    faults::Writer writer(Path(), "commands");
    Saved(writer);
    // The server's own answer to a write its disk has no room for (SQLSTATE
    // 53100), given by the owner to every write of the log book.
    testsupport::server::RunAsOwner(
        "CREATE FUNCTION full_disk() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION USING "
        "ERRCODE = 'disk_full', MESSAGE = 'could not extend file \"base/16384/16385\": No space left on device'; "
        "END$$; "
        "CREATE TRIGGER full_disk BEFORE INSERT OR UPDATE ON \"LogBook\" FOR EACH ROW EXECUTE FUNCTION full_disk()");
    ExpectFailure(writer.Command("create 3"), CreateFailure, {"disk is full"});
    ExpectFailure(writer.Command("update 1 300"), UpdateFailure, {"disk is full"});
    ExpectEntries({1, 2});
    // Room again: the same connection saves again.
    testsupport::server::RunAsOwner("DROP TRIGGER full_disk ON \"LogBook\"; DROP FUNCTION full_disk()");
    ASSERT_TRUE(writer.Command("create 500").startsWith("ok "));
    ExpectEntries({1, 2, 500});
}

} // namespace
