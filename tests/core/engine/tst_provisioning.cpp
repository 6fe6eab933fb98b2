// Two workstations on one database: a second connection plays the other
// one. New serials never clash, a change saved meanwhile is not overwritten
// unseen, and a row deleted meanwhile is reported. On the file the same
// routines behave as they always did with one user.
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "support/serverargs.h"
#include "support/testsupport.h"
#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

engine::Connection &cnn = modMain::cnnMain;

class Workstations : public ::testing::Test
{
protected:
    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    TempDatabase db;
    MessageRecorder messages;
    engine::Connection other; // the other workstation

    void SetUp() override
    {
        if (OnServer())
            other.OpenServer(server::Program(), server::ProgramPassword());
        else
            other.OpenFile(db.Path(), Password);
    }

    const QStringList columns = {"PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"};
    QVariantList Profile(const QString &name) { return {name, "FATHER", 30.0, true, false, 3001234567.0, "CITY"}; }

    static QString FailureOfDelete(int entry, engine::RowVersion listed)
    {
        return FailureOf([&] { cnn.Execute("DELETE FROM [LogBook] WHERE id=" + QString::number(entry), {}, &listed); });
    }
};

TEST_F(Workstations, ASerialTakenMeanwhileGivesTheNextAndBothProfilesAreKept)
{
    db.AddPatient(1, "FIRST");
    QList<qint16> shown;
    const modMain::NewId saved =
        modMain::CreateRecordWithNextId("PatientProfile", columns, Profile("MINE"), [&](qint16 id) {
            shown << id;
            // The other workstation saves its new patient with the same serial first.
            if (shown.size() == 1)
                other.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (?, ?)", {qint64(id), "THEIRS"});
        });
    ASSERT_TRUE(saved.id) << (messages.messages.isEmpty() ? QString() : messages.Last().text).toStdString();
    EXPECT_EQ(*saved.id, 3);
    EXPECT_EQ(shown, (QList<qint16>{2, 3})) << "the serial shown last is the one stored";
    EXPECT_TRUE(messages.messages.isEmpty());
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 2), "THEIRS");
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 3), "MINE");
}

TEST_F(Workstations, AFullRegisterOrAFailedSaveIsNoSerial)
{
    db.AddPatient(32767, "LAST");
    modMain::NewId saved = modMain::CreateRecordWithNextId("PatientProfile", columns, Profile("MORE"));
    EXPECT_TRUE(saved.full);
    EXPECT_FALSE(saved.id);
    cnn.Execute("DELETE FROM PatientProfile");

    QVariantList wrong = Profile("AGELESS");
    wrong[2] = "old";
    saved = modMain::CreateRecordWithNextId("PatientProfile", columns, wrong);
    EXPECT_FALSE(saved.full);
    EXPECT_FALSE(saved.id);
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.startsWith("Error while creating new record.\r\nData type mismatch"));
    EXPECT_EQ(db.Count("PatientProfile"), 0);
}

TEST_F(Workstations, AChangeOrDeletionSavedMeanwhileIsReportedNotOverwritten)
{
    db.AddPatient(5, "LOADED", "F", 30, true, false, 3001234567.0, "OLD CITY");
    db.AddPatient(6, "GONE");
    // This workstation loads both profiles, as the window does, and keeps
    // their versions; a read without one (another window) changes nothing.
    engine::RowVersion five = 0, six = 0;
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 5, &five), "OLD CITY");
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 6, &six), "GONE");
    EXPECT_EQ(five != 0, OnServer());
    other.Execute("UPDATE PatientProfile SET City = ? WHERE ID = 5", {"THEIR CITY"});
    other.Execute("DELETE FROM PatientProfile WHERE ID = 6");
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 5), "THEIR CITY");

    const bool changedMeanwhile = modMain::UpdateRecord("PatientProfile", {{"City", "MY CITY"}}, 5, &five);
    const bool deletedMeanwhile = modMain::UpdateRecord("PatientProfile", {{"City", "MY CITY"}}, 6, &six);
    if (!OnServer()) {
        // One file, one user: the last save counts, as always.
        EXPECT_TRUE(changedMeanwhile);
        EXPECT_TRUE(deletedMeanwhile);
        return;
    }
    EXPECT_FALSE(changedMeanwhile);
    EXPECT_FALSE(deletedMeanwhile);
    ASSERT_EQ(messages.messages.size(), 2);
    EXPECT_TRUE(messages.messages[0].text.contains("has changed this record since it was loaded here; nothing was changed"))
        << messages.messages[0].text.toStdString();
    EXPECT_TRUE(messages.messages[1].text.contains("has deleted this record since it was loaded here"))
        << messages.messages[1].text.toStdString();
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 5), "THEIR CITY");

    // Loaded again, the change is saved; and this workstation's own saves
    // follow one another without a clash.
    five = 0;
    modMain::LookupValueById("City", "PatientProfile", 5, &five);
    EXPECT_TRUE(modMain::UpdateRecord("PatientProfile", {{"City", "MY CITY"}}, 5, &five));
    EXPECT_TRUE(modMain::UpdateRecord("PatientProfile", {{"PatientName", "RENAMED"}}, 5, &five));
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 5), "MY CITY");

    // A log entry deleted here after the other workstation changed it.
    const int entry = db.AddLog(5, QDate(2014, 3, 1), "REST", false, 10);
    const engine::RowVersion listed = cnn.OpenRecordset("SELECT * FROM [LogBook] WHERE PatientID=5")->Version(0);
    EXPECT_NE(listed, 0u);
    other.Execute("UPDATE LogBook SET Amount = 20 WHERE id = ?", {qint64(entry)});
    EXPECT_TRUE(
        FailureOfDelete(entry, listed).contains("has changed this record since it was loaded here; nothing was deleted"));
    EXPECT_EQ(db.Count("LogBook"), 1);
}

// Two workstations saving new patients as fast as they can: the serials
// each was told are the ones stored, none is lost, and a register that
// fills up says so on both.
class TwoWriters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OnServer())
            GTEST_SKIP() << "two programs at once need the PostgreSQL server";
        db = std::make_unique<TempDatabase>();
    }

    // Starts a workstation that saves count new patients named <tag>-<n>.
    static std::unique_ptr<QProcess> Start(const QString &tag, int count)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QCoreApplication::applicationDirPath() + "/kq_newpatients",
                       serverargs::ToArgs(server::Program()) + QStringList{tag, QString::number(count)});
        process->write((server::ProgramPassword() + "\n").toUtf8());
        process->closeWriteChannel();
        return process;
    }

    // Its report: serial -> name, for each patient it was told it saved.
    static QMap<int, QString> Finish(QProcess &process, int *status)
    {
        EXPECT_TRUE(process.waitForFinished(300000));
        *status = process.exitCode();
        QMap<int, QString> saved;
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            if (const int space = line.indexOf(' '); space > 0)
                saved.insert(line.left(space).toInt(), QString::fromUtf8(line.mid(space + 1)));
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty() || *status == 2) << errors.constData();
        return saved;
    }

    std::unique_ptr<TempDatabase> db;
};

TEST_F(TwoWriters, FiveHundredNewPatientsEachAtOnceKeepEverySerialTheyWereTold)
{
    auto a = Start("A", 500), b = Start("B", 500);
    int statusA = -1, statusB = -1;
    const QMap<int, QString> savedA = Finish(*a, &statusA), savedB = Finish(*b, &statusB);
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    EXPECT_EQ(savedA.size(), 500);
    EXPECT_EQ(savedB.size(), 500);
    EXPECT_EQ(db->Count("PatientProfile"), 1000);
    auto rs = cnn.OpenRecordset("SELECT ID, PatientName FROM PatientProfile ORDER BY ID");
    QMap<int, QString> stored;
    for (; !rs->AtEnd(); rs->MoveNext())
        stored.insert(rs->Fields(0).toInt(), rs->Fields(1).toString());
    QMap<int, QString> told = savedA;
    told.insert(savedB);
    EXPECT_EQ(told, stored);
    EXPECT_EQ(stored.firstKey(), 1);
    EXPECT_EQ(stored.lastKey(), 1000);
}

TEST_F(TwoWriters, AFullRegisterStopsBothWithoutLosingOne)
{
    db->AddPatient(32757, "NEAR THE END");
    auto a = Start("A", 10), b = Start("B", 10);
    int statusA = -1, statusB = -1;
    const QMap<int, QString> savedA = Finish(*a, &statusA), savedB = Finish(*b, &statusB);
    // Twenty tries for ten serials: whoever comes second finds it full.
    EXPECT_TRUE((statusA == 0 || statusA == 2) && (statusB == 0 || statusB == 2)) << statusA << ' ' << statusB;
    EXPECT_TRUE(statusA == 2 || statusB == 2) << "the register is full";
    EXPECT_EQ(savedA.size() + savedB.size(), 10);
    EXPECT_EQ(db->Count("PatientProfile"), 11);
    EXPECT_EQ(modMain::LookupValue("MAX(ID)", "PatientProfile"), "32767");
}

} // namespace
