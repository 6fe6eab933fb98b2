// The start-up's page check on a second connection: the program's connection
// opens at once, damage found afterwards is told in a box and every later
// write is refused, and the file stays as it was.
#include "core/engine/engine.h"
#include "core/filecare/pagecheck.h"
#include "support/testsupport.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr qint64 PageSize = 1024;

QByteArray Digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray("(unreadable)");
}

class PageCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        engine::CreateDatabaseFile(Path(), testsupport::Password);
        engine::Connection connection;
        connection.OpenFile(Path(), testsupport::Password);
        connection.Execute("BEGIN");
        for (int n = 0; n < 3000; ++n)
            connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                               {qint64(1 + n % 300), QDate(2020, 1, 1).addDays(n % 400),
                                QStringLiteral("ADVICE %1").arg(n), n % 2 == 0, 500.0});
        connection.Execute("COMMIT");
    }
    void TearDown() override { m_connection.Close(); }
    QString Path() const { return m_dir.filePath("Main.mdb"); }

    // A byte of a page in the middle of the log book, which opening does not read.
    void DamageMiddlePage()
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 at = file.size() / PageSize / 2 * PageSize + 500;
        ASSERT_TRUE(file.seek(at));
        char byte = 0;
        ASSERT_TRUE(file.getChar(&byte));
        ASSERT_TRUE(file.seek(at));
        ASSERT_TRUE(file.putChar(char(byte ^ 0x10)));
    }

    // Opens as the program does and lets events run until the check reports.
    std::optional<QString> OpenAndAwaitCheck()
    {
        std::optional<QString> reported;
        m_connection.OpenFile(Path(), testsupport::Password, engine::PageCheck::Later);
        pagecheck::CheckPagesLater(m_connection, [&reported](const QString &damage) { reported = damage; });
        const QDeadlineTimer deadline(60000); // a hang, not a speed limit
        while (!reported && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return reported;
    }

    QTemporaryDir m_dir;
    engine::Connection m_connection;
    testsupport::MessageRecorder m_messages;
};

TEST_F(PageCheck, SoundFileOpensAndStaysWritable)
{
    const auto damage = OpenAndAwaitCheck();
    ASSERT_TRUE(damage.has_value()) << "the check never reported";
    EXPECT_TRUE(damage->isEmpty()) << qPrintable(*damage);
    EXPECT_TRUE(m_messages.messages.isEmpty());
    EXPECT_EQ(m_connection.Execute("UPDATE LogBook SET Amount = 600 WHERE ID = 1"), 1);
}

TEST_F(PageCheck, DamageFoundAfterOpeningIsToldAndRefusesEveryWrite)
{
    DamageMiddlePage();
    const QByteArray before = Digest(Path());

    const auto damage = OpenAndAwaitCheck();

    ASSERT_TRUE(damage.has_value()) << "the check never reported";
    ASSERT_EQ(m_messages.messages.size(), 1);
    const QString told = m_messages.Last().text;
    EXPECT_TRUE(told.contains("damaged")) << qPrintable(told);
    EXPECT_TRUE(told.contains("Main.mdb")) << qPrintable(told);
    EXPECT_EQ(*damage, told);
    // Writes the program makes, and one that slips past them, change nothing.
    for (const char *write : {"UPDATE LogBook SET Amount = 600 WHERE ID = 1",
                              "INSERT INTO PatientProfile (ID, PatientName) VALUES (77, 'NEW')", "DELETE FROM LogBook"})
        EXPECT_THROW(m_connection.Execute(write), Failure) << write;
    EXPECT_ANY_THROW(m_connection.OpenRecordset("DELETE FROM LogBook RETURNING ID"));
    m_connection.Close();
    EXPECT_EQ(Digest(Path()), before) << "the file was changed";
}

} // namespace
