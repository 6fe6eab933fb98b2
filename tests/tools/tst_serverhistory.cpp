// The history on a PostgreSQL server: every write leaves its row, by whoever
// wrote it, chained by a hash that this side recomputes; the workstations
// can read it and nothing more.
#include "serverfixture.h"
#include "tools/servertasks.h"
#include "core/engine/pgbackend.h"
#include "core/practice/history.h"
#include "support/testsupport.h"
#include "core/engine/historychain.h"
#include "core/engine/provisioning.h"
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <functional>
#include <thread>

namespace {

using namespace serverfixture;

// Writes to a PostgreSQL server as a workstation, as the owner and through the copy tool, then
// reads the History table back and holds it against what was written. The order of Columns carries
// the whole file: HistoryOf selects in it, the tests index rows by it (row[6] is Before, row[8] is
// Who), and HashOf hashes all but the last, so Hash must stay at the end. FirstUnfit walks the
// rows with HashOf, a second reckoning beside historychain::Verify. Each test starts after the
// fixture has run Init on its database.
const QStringList Columns = {"Seq",    "ChangedAt", "LocalTime", "TableName", "RowKey",  "Action",
                             "Before", "After",     "Who",       "Address",   "Command", "Hash"};

// The history's rows in Seq order, each column as text (a NULL as a null QString).
QVector<QStringList> HistoryOf(Pq &pq)
{
    QStringList columns;
    // The names are quoted because PostgreSQL folds unquoted ones to lower case. The cast has the
    // server write each value as text, the form in which HashOf needs it.
    for (const QString &column : Columns)
        columns << "\"" + column + "\"::text";
    // The alias in ORDER BY matters: a bare "Seq" would mean the output column, which is text
    // here, and would put 10 before 2. With h. in front the rows are sorted by the table's own
    // column.
    PGresult *r = PQexec(pq.conn, ("SELECT " + columns.join(", ") + " FROM \"History\" h ORDER BY h.\"Seq\"").toUtf8());
    QVector<QStringList> rows;
    // An ASSERT cannot stand in a function that returns a value. After a failed query the result
    // has no tuples, so the caller gets an empty list and the result is still cleared.
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(pq.conn);
    for (int row = 0; row < PQntuples(r); ++row) {
        QStringList values;
        // PQgetvalue gives an empty string for a NULL as well, so PQgetisnull has to be asked. The
        // tests rely on the difference when they call isNull on Before, After and Command.
        for (int c = 0; c < Columns.size(); ++c)
            values << (PQgetisnull(r, row, c) ? QString() : QString::fromUtf8(PQgetvalue(r, row, c)));
        rows << values;
    }
    PQclear(r);
    return rows;
}

// The hash as the trigger makes it, recomputed here.
QString HashOf(const QString &previous, const QStringList &row)
{
    // The previous hash comes first, then the eleven columns before Hash, twelve pieces in all,
    // joined by the character 0x1f. A NULL counts as an empty piece but keeps its separator. For
    // the first row the previous hash is empty, so the text begins with the separator.
    QStringList parts{previous};
    parts << row.mid(0, Columns.size() - 1);
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The Seq of the first row that does not fit the chain; 0 when every row does.
qint64 FirstUnfit(const QVector<QStringList> &rows)
{
    // Stays empty for the first row, which has nothing before it to be chained to.
    QString previous;
    for (const QStringList &row : rows) {
        // Each row is reckoned from the hash stored in the row before it. If row 3 were taken out,
        // row 4 would be reckoned from the hash of row 2, would not match its own, and 4 would be
        // returned.
        if (HashOf(previous, row) != row.last())
            return row[0].toLongLong();
        previous = row.last();
    }
    return 0;
}

// A null or unreadable text gives an empty object, in which any field is Undefined rather than
// Null.
QJsonObject Json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class ServerHistory : public ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // A skip or fatal failure in the base SetUp only ends that function, so without this check
        // Init would run with no server prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(servertasks::Init(Owner(), OwnerPassword(), role, ProgramPassword), "");
    }
    engine::ServerSettings Owner() const
    {
        // Only the user is changed, so the owner and the program reach the same server and
        // database.
        engine::ServerSettings where = Program();
        where.user = owner;
        return where;
    }
    QStringList Newest() { return HistoryOf(Server()).value(HistoryOf(Server()).size() - 1); }
};

// Each kind of write, through the program's routines or by hand as the
// workstation, leaves one row naming it; with a text beyond ASCII and Nulls.
TEST_F(ServerHistory, EachWriteLeavesItsRowNamingTheWorkstation)
{
    engine::Connection cnn;
    cnn.OpenServer(Program(), ProgramPassword);
    Pq byHand(role, ProgramPassword, database);
    ASSERT_TRUE(byHand.Ok());
    // The last letter lies outside the 16-bit range: two units in a QString, four bytes in UTF-8.
    // It would show a conversion that handles only the shorter forms.
    const QString name = QString::fromUtf8("ZOË ŞAHİN 𝒜");
    struct Case
    {
        const char *what;
        std::function<void()> write;
        const char *table;
        qint64 key;
        const char *action;
        const char *field; // a column to look at in Before and After
        QJsonValue before, after;
    };
    // The cases run in this order and build on each other. Visit 1 must exist before it is changed
    // and deleted, and the next visit then gets id 2, as the number is not used again. The patient
    // goes last; visit 2 is still there, and the deletion must leave one row only, for the
    // patient.
    const Case cases[] = {
        {"a new patient",
         [&] {
             cnn.Execute("INSERT INTO PatientProfile (ID, PatientName, Gender, City) VALUES (?, ?, ?, ?)",
                         {7, name, true, QVariant()});
         },
         "PatientProfile", 7, "insert", "PatientName", QJsonValue::Null, name},
        {"a yes/no changed", [&] { cnn.Execute("UPDATE PatientProfile SET Gender = ? WHERE ID = 7", {false}); },
         "PatientProfile", 7, "update", "Gender", true, false},
        {"a new visit",
         [&] {
             cnn.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                         {7, QDate(2026, 12, 17), "rest ' \"\n€", false, 1250.5});
         },
         "LogBook", 1, "insert", "Amount", QJsonValue::Null, 1250.5},
        {"its amount changed", [&] { cnn.Execute("UPDATE LogBook SET Amount = ? WHERE id = 1", {80}); }, "LogBook", 1,
         "update", "Amount", 1250.5, 80},
        {"the visit deleted", [&] { cnn.Execute("DELETE FROM LogBook WHERE id = 1"); }, "LogBook", 1, "delete",
         "Advices", "rest ' \"\n€", QJsonValue::Null},
        {"a visit by plain libpq",
         [&] {
             // This ASSERT leaves only the lambda. The loop goes on, and its row count then fails
             // for a write that did not happen.
             ASSERT_EQ(byHand.Value("INSERT INTO \"LogBook\" (\"PatientID\", \"Advices\") VALUES (7, 'by hand')"), "");
         },
         "LogBook", 2, "insert", "Advices", QJsonValue::Null, "by hand"},
        {"the patient deleted", [&] { cnn.Execute("DELETE FROM PatientProfile WHERE ID = 7"); }, "PatientProfile", 7,
         "delete", "City", QJsonValue::Null, QJsonValue::Null},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = HistoryOf(Server()).size();
        c.write();
        const QVector<QStringList> rows = HistoryOf(Server());
        // Exactly one row more, so a write recorded twice fails as much as one not recorded.
        ASSERT_EQ(rows.size(), before + 1);
        const QStringList &row = rows.last();
        EXPECT_EQ(row[3], c.table);
        EXPECT_EQ(row[4].toLongLong(), c.key);
        EXPECT_EQ(row[5], c.action);
        // An insert has no Before and a delete no After; an update has both.
        EXPECT_EQ(row[6].isNull(), QString(c.action) == "insert");
        EXPECT_EQ(row[7].isNull(), QString(c.action) == "delete");
        // Where Before is NULL the field is Undefined, and the value in the case is not used.
        // Elsewhere Null and Undefined differ: the deleted patient's City must be present in
        // Before with a JSON null, not missing.
        EXPECT_EQ(Json(row[6]).value(c.field), row[6].isNull() ? QJsonValue(QJsonValue::Undefined) : c.before);
        EXPECT_EQ(Json(row[7]).value(c.field), row[7].isNull() ? QJsonValue(QJsonValue::Undefined) : c.after);
        EXPECT_EQ(row[8], role);
        EXPECT_FALSE(row[9].isEmpty()) << "the client's address over TCP";
        EXPECT_TRUE(row[10].isNull()) << "no command from the program";
        // The writer's own clock: the program's is this process's zone (the
        // test runs in one far from UTC); by hand, the session's.
        const QDateTime utc = QDateTime::fromString(row[1], Qt::ISODateWithMs);
        ASSERT_TRUE(utc.isValid()) << qPrintable(row[1]);
        // The zone is chosen by the word libpq in the case's description, so rewording that
        // description would change what is expected.
        const QTimeZone zone = QString(c.what).contains("libpq") ? QTimeZone(byHand.Value("SHOW TimeZone").toUtf8())
                                                                 : QTimeZone::systemTimeZone();
        // LocalTime is the instant of ChangedAt on the writer's clock, to the second: 12:00:00.250
        // UTC in a zone three hours ahead gives 15:00:00.
        EXPECT_EQ(row[2], utc.toTimeZone(zone).toString("yyyy-MM-dd HH:mm:ss"));
    }
    const QVector<QStringList> rows = HistoryOf(Server());
    EXPECT_EQ(Json(rows[0][7]).value("PatientName").toString(), name) << "kept as UTF-8";
    // QJsonObject returns its keys sorted, hence the alphabetical list. Age and the others the
    // insert did not name are there too, so After holds the whole row.
    EXPECT_EQ(Json(rows[0][7]).keys(),
              (QStringList{"Age", "CellNo", "City", "Gender", "ID", "Married", "PatientFatherName", "PatientName"}));
    EXPECT_EQ(FirstUnfit(rows), 0);
    EXPECT_EQ(historychain::Verify(cnn).firstBroken, 0) << "the tool's walk along the chain agrees";

    // An edit by hand (here by the owner, who alone may) is caught at its row, and the rows after it no longer fit.
    ASSERT_EQ(Server().Value("UPDATE \"History\" SET \"After\" = replace(\"After\", '80', '8') WHERE \"Seq\" = 4"), "");
    // Row 4 is the change of the amount to 80. Its After now says 8 while its stored hash is still
    // that of the old text, so both walks stop at 4.
    EXPECT_EQ(FirstUnfit(HistoryOf(Server())), 4);
    EXPECT_EQ(historychain::Verify(cnn).firstBroken, 4);
}

// The program's role reads the history; it can neither write it nor switch it off.
TEST_F(ServerHistory, WorkstationsReadTheHistoryAndCannotChangeItNorSwitchItOff)
{
    Pq workstation(role, ProgramPassword, database);
    ASSERT_TRUE(workstation.Ok());
    // Leaves the one history row that the refused statements are aimed at; the count after them
    // must still be 1.
    ASSERT_EQ(workstation.Value("INSERT INTO \"PatientProfile\" (\"ID\", \"PatientName\") VALUES (1, 'A')"), "");
    // Three kinds of attempt: changing the History rows, calling History_Add directly, and
    // stopping the triggers. The last includes the replica setting, under which ordinary triggers
    // do not fire.
    const char *refused[] = {
        "UPDATE \"History\" SET \"Who\" = 'nobody'",
        "DELETE FROM \"History\"",
        "TRUNCATE \"History\"",
        "INSERT INTO \"History\" (\"Who\") VALUES ('nobody')",
        "ALTER TABLE \"LogBook\" DISABLE TRIGGER \"LogBook_History\"",
        "ALTER TABLE \"PatientProfile\" DISABLE TRIGGER ALL",
        "DROP TRIGGER \"PatientProfile_History\" ON \"PatientProfile\"",
        "SELECT \"History_Add\"('LogBook', 1, 'delete', NULL, NULL)",
        "SET session_replication_role = replica",
        "ALTER TABLE \"History\" DISABLE TRIGGER ALL",
    };
    // 42501 is PostgreSQL's code for insufficient privilege. Comparing the code, not just any
    // error, keeps a misspelt statement from passing as a refusal.
    for (const char *sql : refused)
        EXPECT_EQ(workstation.Value(sql), "error 42501") << sql;
    EXPECT_EQ(workstation.Value("SELECT count(*) FROM \"History\""), "1");
    // Without a WHERE it touches the one patient there is, and so adds one row.
    ASSERT_EQ(workstation.Value("UPDATE \"PatientProfile\" SET \"PatientName\" = 'B'"), "");
    const QVector<QStringList> rows = HistoryOf(Server());
    ASSERT_EQ(rows.size(), 2) << "the triggers still write";
    EXPECT_EQ(rows[0][8], role);
    EXPECT_EQ(FirstUnfit(rows), 0);
}

// Two workstations saving at the same moment: one chain, in Seq order, without a gap or a fork.
TEST_F(ServerHistory, TwoWorkstationsSavingAtOnceChainInOrder)
{
    const QString second = role + "_b";
    extraRoles << second;
    engine::pg::AddWorkstation(Owner(), OwnerPassword(), second, ProgramPassword);
    constexpr int Each = 40;
    // Each call opens a connection of its own under its own user, so the two threads share none
    // and their rows can be told apart by Who.
    auto save = [&](const QString &user, int patient) {
        engine::ServerSettings where = Program();
        where.user = user;
        engine::Connection cnn;
        cnn.OpenServer(where, ProgramPassword);
        cnn.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (?, ?)", {patient, user});
        for (int i = 0; i < Each; ++i)
            cnn.Execute("INSERT INTO LogBook (PatientID, Amount) VALUES (?, ?)", {patient, i});
    };
    // An exception that leaves a thread's function ends the whole process, so it has to be caught
    // and reported inside the thread.
    std::thread a([&] { EXPECT_NO_THROW(save(role, 1)); });
    std::thread b([&] { EXPECT_NO_THROW(save(second, 2)); });
    a.join();
    b.join();
    const QVector<QStringList> rows = HistoryOf(Server());
    // One patient and 40 visits from each side: 2 * 41 = 82 rows.
    ASSERT_EQ(rows.size(), 2 * (Each + 1));
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0].toLongLong(), i + 1);
    // Had two rows been chained to the same row before them, the second would not fit the hash of
    // the first and its Seq would come back here.
    EXPECT_EQ(FirstUnfit(rows), 0);
    QHash<QString, int> byWho;
    for (const QStringList &row : rows)
        ++byWho[row[8]];
    EXPECT_EQ(byWho.value(role), Each + 1);
    EXPECT_EQ(byWho.value(second), Each + 1);
}

// A server set up before the history gets it from server-init, its rows untouched.
TEST_F(ServerHistory, ServerInitAgainAddsTheHistoryToAnEarlierSetUp)
{
    // CASCADE also drops the triggers that call the two functions. What remains is both tables
    // without any history, as on the earlier set-up.
    ASSERT_EQ(Server().Value(
                  "DROP TABLE \"History\"; DROP FUNCTION \"History_PatientProfile\"(), \"History_LogBook\"() CASCADE; "
                  "DROP FUNCTION \"History_Add\"(text, bigint, text, text, text)"),
              "");
    // Written while there are no triggers, so it leaves no row, and the history counts 0 after
    // Init.
    ASSERT_EQ(Server().Value("INSERT INTO \"PatientProfile\" (\"ID\", \"PatientName\") VALUES (5, 'EARLIER')"), "");
    QStringList report;
    EXPECT_TRUE(servertasks::Check(Owner(), OwnerPassword(), role, report).contains("keeps no history"));
    ASSERT_EQ(servertasks::Init(Owner(), OwnerPassword(), role, ProgramPassword), "");
    EXPECT_EQ(Server().Value("SELECT \"PatientName\" FROM \"PatientProfile\" WHERE \"ID\" = 5"), "EARLIER");
    EXPECT_EQ(Server().Value("SELECT count(*) FROM \"History\""), "0");
    engine::Connection cnn;
    cnn.OpenServer(Program(), ProgramPassword);
    cnn.Execute("UPDATE PatientProfile SET PatientName = ? WHERE ID = 5", {"LATER"});
    const QVector<QStringList> rows = HistoryOf(Server());
    ASSERT_EQ(rows.size(), 1);
    // The patient's insert was never recorded, yet the old name is known, because Before is taken
    // from the row being updated.
    EXPECT_EQ(Json(rows[0][6]).value("PatientName"), "EARLIER");
    EXPECT_EQ(FirstUnfit(rows), 0);
    // And once more on a server that has it: the history stays as it is.
    ASSERT_EQ(servertasks::Init(Owner(), OwnerPassword(), role, ProgramPassword), "");
    // Compares every column, hashes included, so a second Init may neither add a row nor chain the
    // old ones anew.
    EXPECT_EQ(HistoryOf(Server()), rows);
    report.clear();
    // Only the lines that mention the history are kept, so a complaint about something else does
    // not fail this test.
    EXPECT_EQ(servertasks::Check(Owner(), OwnerPassword(), role, report).split('\n').filter("histor"), QStringList());
    EXPECT_TRUE(report.contains("history: 1 change(s) kept, written by the triggers of both tables"))
        << qPrintable(report.join('\n'));
    // The owner may switch a trigger off; check says so.
    ASSERT_EQ(Server().Value("ALTER TABLE \"LogBook\" DISABLE TRIGGER \"LogBook_History\""), "");
    EXPECT_TRUE(servertasks::Check(Owner(), OwnerPassword(), role, report).contains("switched off"));
}

// The log book's undo on the server: the deleted visit found and put back with its own id.
TEST_F(ServerHistory, ADeletedVisitComesBackWithItsOwnId)
{
    engine::Connection cnn;
    cnn.OpenServer(Program(), ProgramPassword);
    cnn.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (?, ?)", {4, "A"});
    cnn.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                {4, QDateTime(QDate(2026, 3, 4), QTime(9, 30)), "ÄÖ €", true, 99.5});
    cnn.Execute("DELETE FROM LogBook WHERE id = 1");
    const auto deleted = history::DeletedVisits(cnn, 4);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].who, role);
    history::RestoreVisit(cnn, deleted[0]);
    const auto rs = cnn.OpenRecordset("SELECT id, Dated, Advices, Status, Amount FROM LogBook");
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(rs->Value(0, 0).toInt(), 1);
    // Visits elsewhere here carry a date only; this one has a time of day, which must come through
    // the history's text unharmed.
    EXPECT_EQ(rs->Value(0, 1).toDateTime(), QDateTime(QDate(2026, 3, 4), QTime(9, 30)));
    EXPECT_EQ(rs->Value(0, 2).toString(), "ÄÖ €");
    EXPECT_EQ(rs->Value(0, 3).toBool(), true);
    EXPECT_EQ(rs->Value(0, 4).toDouble(), 99.5);
    // Once the visit is back it no longer counts as deleted, so it cannot be offered for restoring
    // twice.
    EXPECT_TRUE(history::DeletedVisits(cnn, 4).empty());
    // The insert, the delete and the restoring, which is itself a write and leaves its own row.
    EXPECT_EQ(history::VisitHistory(cnn, 1).size(), 3u);
    EXPECT_EQ(FirstUnfit(HistoryOf(Server())), 0);
}

// The history goes with the rows: the file's onto the server as it is, and
// the server's into a new file, each followed by the copy's own rows and
// continued by the next change.
TEST_F(ServerHistory, CopyCarriesTheHistoryThereAndBack)
{
    const QString path = dir.filePath("Main.mdb");
    engine::CreateDatabaseFile(path, testsupport::Password);
    QVector<QStringList> inFile;
    {
        // The block closes this connection before the tool opens the same file; inFile lies
        // outside it to be compared later.
        engine::Connection file;
        file.OpenFile(path, testsupport::Password);
        file.Execute("INSERT INTO PatientProfile (ID, PatientName, Married) VALUES (?, ?, ?)", {3, "ÇAĞLAR", true});
        file.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Amount) VALUES (?, ?, ?, ?)",
                     {3, QDate(2026, 1, 2), QVariant(), 10});
        file.Execute("UPDATE LogBook SET Amount = ? WHERE id = 1", {12.5});
        // The columns are named in the order of Columns, so that these rows can be compared with
        // those of HistoryOf.
        const auto rs = file.OpenRecordset("SELECT Seq, ChangedAt, LocalTime, TableName, RowKey, Action, Before, After, "
                                           "Who, Address, Command, Hash FROM History ORDER BY Seq");
        for (int r = 0; r < rs->RecordCount(); ++r) {
            QStringList row;
            for (int c = 0; c < Columns.size(); ++c)
                row << (rs->Value(r, c).isNull() ? QString() : rs->Value(r, c).toString());
            inFile << row;
        }
    }
    // Two inserts and one update.
    ASSERT_EQ(inFile.size(), 3);
    Ran ran = Tool({"copy", "to-server", "--file", path}, {OwnerPassword(), testsupport::Password});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    QVector<QStringList> rows = HistoryOf(Server());
    // The copy adds two rows of its own behind the 3 it brought, 5 in all.
    ASSERT_EQ(rows.size(), inFile.size() + 2);
    EXPECT_EQ(rows.mid(0, inFile.size()), inFile) << "as it was in the file";
    for (const QStringList &note : rows.mid(inFile.size())) {
        EXPECT_EQ(note[10], "copy to-server");
        EXPECT_EQ(note[8], owner);
    }
    // The last note's After gives the number of rows as 1, and the file held a single visit.
    EXPECT_EQ(Json(rows.last()[7]).value("rows"), 1);

    engine::Connection cnn;
    cnn.OpenServer(Program(), ProgramPassword);
    cnn.Execute("DELETE FROM LogBook WHERE id = 1");
    rows = HistoryOf(Server());
    ASSERT_EQ(rows.size(), inFile.size() + 3);
    EXPECT_EQ(rows.last()[8], role);
    // Rows 1 to 3 were hashed in the file and the later ones on the server. One walk fits them all
    // only if both sides make the hash from the same text.
    EXPECT_EQ(FirstUnfit(rows), 0);

    const QString back = dir.filePath("Back.mdb");
    ran = Tool({"copy", "from-server", back}, {OwnerPassword(), testsupport::Password, testsupport::Password});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    engine::Connection file;
    file.OpenFile(back, testsupport::Password);
    const historychain::Verdict verdict = historychain::Verify(file);
    EXPECT_EQ(verdict.firstBroken, 0) << qPrintable(verdict.why);
    // The 6 rows on the server and two more for the copy back make 8.
    EXPECT_EQ(verdict.rows, rows.size() + 2);
    const auto entries = history::Entries(file, {});
    ASSERT_EQ(qsizetype(entries.size()), rows.size() + 2);
    // The last row brought from the server, the workstation's deletion, still names who made it
    // and not who ran the copy.
    EXPECT_EQ(entries[size_t(rows.size()) - 1].who, role);
    EXPECT_EQ(entries.back().command, "copy from-server");
    // The only visit was deleted before the copy, so the table arrives empty although its history
    // came along.
    EXPECT_TRUE(file.OpenRecordset("SELECT COUNT(*) FROM LogBook")->Fields(0).toInt() == 0);
    file.Execute("INSERT INTO LogBook (PatientID) VALUES (?)", {3});
    EXPECT_EQ(historychain::Verify(file).firstBroken, 0) << "the file's next change chains on";
}

} // namespace
