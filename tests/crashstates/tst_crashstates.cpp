// Power cuts at every moment of the operations that change the practice's
// files. Each operation runs as the real program (the database tool, or the
// program's own routines in crash_driver) under the recorder; the replayer
// then builds every state a power cut can leave (ordered and strict, see
// crashreplay.h), and each state is checked as the next start would meet it:
// Main.mdb opens with the password the operation allows at that point, its
// integrity_check is ok, every change reported done is in it, the backup
// folder holds a copy that opens (and, once a copy was reported made, the
// newest data), and a Main.mdb that is missing is explained with what to run.
//
// CI checks every state of the short operations and a sample (fixed seed)
// of the long ones, always with every state of the end; KQ_CRASHSTATES_ALL=1
// checks them all; KQ_CRASHSTATES_STEPS=1 lists the steps recorded. The kill tests kill the real process at every k-th write
// (every write with KQ_CRASHSTATES_ALL=1).
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/filecare/check.h"
#include "core/filecare/dailycopies.h"
#include "core/filecare/restore.h"
#include "core/practice/modmain.h"
#include "crashreplay.h"
#include "support/testsupport.h"
#include "tools/serverfixture.h"
#ifdef KQ_LEGACY_IMPORT
#include "tools/legacy/jetwriter.h"
#endif
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <iostream>
#include <random>

namespace {

using crashstates::Model;
using testsupport::Password;
const QString NewPassword = QStringLiteral("lantern-Quarry-violet-77");
const QDate Today(2026, 4, 1);

// Operations that lose a reported change or leave Main.mdb unopenable today,
// under a model, with the fault. The test expects them to fail until the fix
// lands, and fails once they pass, so that the entry is removed with the fix.
const QMap<QString, QString> KnownFaults = {
    // Re-keying in place: sqlite3_rekey writes the journal's copy of page 1
    // with the new salt but under the old key, so a crash between the first
    // page written and the journal's removal leaves old-key pages behind a
    // new-salt header, which neither password opens.
    {"ChangePassword/ordered", "change-password re-keys Main.mdb in place"},
    {"ChangePassword/strict", "change-password re-keys Main.mdb in place"},
    {"UpgradeAtClose/ordered", "the key upgrade at close re-keys Main.mdb in place"},
    {"UpgradeAtClose/strict", "the key upgrade at close re-keys Main.mdb in place"},
    // The same, met by a real SIGKILL of the process.
    {"ChangePassword/kill", "change-password re-keys Main.mdb in place"},
    {"UpgradeAtClose/kill", "the key upgrade at close re-keys Main.mdb in place"},
    // A commit ends with the journal's unlink, and the folder is not synced:
    // a power cut brings the journal back, and the next opening rolls the
    // reported save back (synchronous=FULL with the rollback journal).
    {"Save/strict", "a commit's journal unlink is not synced"},
    {"Undelete/strict", "a commit's journal unlink is not synced"},
    // The imported file takes its name by link and unlink, and the folder is
    // not synced: a power cut after "Imported" can leave no Main.mdb.
    {"Import/strict", "import's new name is not synced"},
};

bool All()
{
    return qEnvironmentVariable("KQ_CRASHSTATES_ALL") == QLatin1String("1");
}

// ---------------------------------------------------------------------------
// Opening a state's files: keys derived once a password and salt, so that
// thousands of states cost no derivation each.

QString KeyFor(const QString &password, const QString &path)
{
    static QHash<QString, QString> keys;
    const QByteArray salt = keyderivation::SaltOf(path);
    const QString id = password + '\n' + QString::fromLatin1(salt.toHex());
    if (!keys.contains(id))
        keys.insert(id, keyderivation::FileKey(password, salt));
    return keys.value(id);
}

// The connection open on path with the first of the passwords that opens it
// and passes integrity_check; nullptr and why not otherwise.
std::unique_ptr<engine::Connection> OpenWith(const QString &path, const QStringList &passwords, QString &problem)
{
    problem.clear();
    for (const QString &password : passwords) {
        auto connection = std::make_unique<engine::Connection>();
        try {
            connection->OpenFile(path, KeyFor(password, path));
            const QString integrity = connection->OpenRecordset("PRAGMA integrity_check")->Fields(0).toString();
            if (integrity != QLatin1String("ok")) {
                problem = QFileInfo(path).fileName() + ": integrity_check says " + integrity;
                return nullptr;
            }
            return connection;
        } catch (const Failure &failure) {
            problem = QStringLiteral("%1 opens with neither password (%2): %3")
                          .arg(QFileInfo(path).fileName(), passwords.size() == 1 ? "the one allowed" : "old nor new",
                               failure.description().left(160));
        }
    }
    return nullptr;
}

QString FingerprintWith(const QString &path, const QStringList &passwords, QString &problem)
{
    const auto connection = OpenWith(path, passwords, problem);
    return connection ? backup::Fingerprint(*connection) : QString();
}

// ---------------------------------------------------------------------------
// What a state is checked against.

struct Seen
{
    QString folder;      // the state, written out
    QStringList printed; // what the program reported before the crash
    QString Main() const { return QDir(folder).filePath("Main.mdb"); }
    QString Backups() const { return QDir(folder).filePath("Backups"); }
    bool Printed(const QString &start) const
    {
        return std::any_of(printed.cbegin(), printed.cend(), [&](const QString &line) { return line.startsWith(start); });
    }
};
using Checker = std::function<QStringList(const Seen &)>;

// Main.mdb as the next start meets it: it opens with one of the passwords
// and is sound, then rows checks what it holds; or it is missing and the
// start says what to run.
QStringList CheckMain(const Seen &seen, const QStringList &passwords,
                      const std::function<void(engine::Connection &, QStringList &)> &rows = {})
{
    if (!QFileInfo::exists(seen.Main())) {
        if (backup::RestoreCutShort(seen.Main()).isEmpty())
            return {"Main.mdb is missing, and nothing beside it says what to run"};
        return {};
    }
    QString problem;
    const auto connection = OpenWith(seen.Main(), passwords, problem);
    if (!connection)
        return {problem};
    QStringList problems;
    if (rows)
        rows(*connection, problems);
    return problems;
}

// The backup folder holds a copy that opens and is sound.
QStringList CheckSomeCopyOpens(const Seen &seen, const QStringList &passwords)
{
    QString problem;
    for (const QString &name : QDir(seen.Backups()).entryList({"Main-*.mdb"}, QDir::Files))
        if (OpenWith(QDir(seen.Backups()).filePath(name), passwords, problem))
            return {};
    return {"no copy in the backup folder opens" + (problem.isEmpty() ? QString() : ": " + problem)};
}

void ExpectVisit(engine::Connection &connection, qint64 id, double amount, QStringList &problems)
{
    const auto rows = connection.OpenRecordset("SELECT Amount FROM LogBook WHERE ID = ?", {id});
    if (rows->AtEnd())
        problems << QStringLiteral("visit %1, reported done, is gone").arg(id);
    else if (rows->Fields(0).toDouble() != amount)
        problems << QStringLiteral("visit %1 holds %2, not %3").arg(id).arg(rows->Fields(0).toDouble()).arg(amount);
}

// ---------------------------------------------------------------------------
// Recording an operation and checking its states.

QString Program(const char *name)
{
    return QStringLiteral(KQ_BIN_DIR "/") + name;
}

struct Run
{
    int exitCode = -1;
    bool killed = false;
    QByteArray out, err;
};

Run RunRecorded(const QString &folder, const QStringList &command, const QByteArray &input, const QString &log,
                qint64 killAt = 0)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", KQ_RECORDER);
    env.insert("CRASHREC_DIR", folder);
    env.insert("CRASHREC_LOG", log);
    if (killAt > 0)
        env.insert("CRASHREC_KILL_AT", QString::number(killAt));
    // Under AddressSanitizer the recorder is loaded before its runtime, which it allows when told.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.value("ASAN_OPTIONS").isEmpty() ? "" : ":")
                                   + "verify_asan_link_order=0");
    // The tool finds no settings file beside itself: the backup folder is
    // the default one beside Main.mdb.
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(command.first(), command.mid(1));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(300000);
    return {process.exitCode(), process.exitStatus() == QProcess::CrashExit, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

struct Result
{
    int candidates = 0, states = 0, checked = 0;
    QStringList failures; // one a failing state: where the crash was, what was lost, what the state showed
};

Result Explore(const crashstates::Recording &recording, Model model, const Checker &check, int budget)
{
    Result result;
    const QVector<crashstates::Recording::Candidate> candidates = recording.Candidates(model);
    result.candidates = int(candidates.size());
    // The same files may come from several candidates: checked once, against
    // the most that was reported by then.
    QHash<QByteArray, int> byHash;
    QVector<int> distinct;
    for (int i = 0; i < candidates.size(); ++i) {
        const QByteArray hash = recording.Build(candidates[i]).Hash();
        auto it = byHash.find(hash);
        if (it == byHash.end()) {
            byHash.insert(hash, i);
            distinct.append(i);
        } else if (candidates[i].crashPoint > candidates[*it].crashPoint) {
            distinct[distinct.indexOf(*it)] = i;
            *it = i;
        }
    }
    result.states = int(distinct.size());
    // Every state of the end (where a reported change is lost, if anywhere);
    // of the others a fixed sample in CI.
    QVector<int> chosen, rest;
    for (int i : distinct)
        (candidates[i].crashPoint == recording.Steps() ? chosen : rest).append(i);
    if (!All() && rest.size() > budget) {
        std::mt19937 random(34);
        std::shuffle(rest.begin(), rest.end(), random);
        rest.resize(budget);
    }
    chosen += rest;
    QTemporaryDir scratch;
    for (int i : std::as_const(chosen)) {
        const QString folder = scratch.filePath(QString::number(i));
        recording.Build(candidates[i]).WriteTo(folder);
        const QStringList problems = check({folder, recording.PrintedBefore(candidates[i].crashPoint)});
        if (!problems.isEmpty())
            result.failures << candidates[i].Describe(recording) + "\n      -> " + problems.join("\n      -> ");
        QDir(folder).removeRecursively();
        ++result.checked;
    }
    return result;
}

// Records the operation on folder, then checks its states under both models.
// name: the operation, as KnownFaults names it.
void CheckOperation(const QString &name, const QString &folder, const QStringList &command, const QByteArray &input,
                    const Checker &check, int budget = 150)
{
    crashstates::Recording recording(folder);
    QTemporaryDir logs;
    const QString log = logs.filePath("log");
    QElapsedTimer clock;
    clock.start();
    const Run run = RunRecorded(folder, command, input, log);
    ASSERT_EQ(run.exitCode, 0) << qPrintable(command.join(' ')) << "\n" << run.out.constData() << run.err.constData();
    const QString problem = recording.Read(log, QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts));
    ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
    std::cout << qPrintable(name) << ": " << qPrintable(recording.Summary()) << std::endl;
    // KQ_CRASHSTATES_STEPS=1: the steps recorded, one a line.
    if (qEnvironmentVariable("KQ_CRASHSTATES_STEPS") == QLatin1String("1"))
        for (int i = 0; i < recording.Steps(); ++i)
            std::cout << "    " << i + 1 << ": " << qPrintable(recording.StepAt(i).what) << std::endl;
    for (const Model model : {Model::Ordered, Model::Strict}) {
        const QString key = name + (model == Model::Ordered ? "/ordered" : "/strict");
        const Result result = Explore(recording, model, check, budget);
        std::cout << "  " << qPrintable(key) << ": " << result.states << " states (" << result.candidates
                  << " before removing duplicates), " << result.checked << " checked, " << result.failures.size()
                  << " failing" << std::endl;
        for (int i = 0; i < result.failures.size() && i < (KnownFaults.contains(key) ? 3 : 20); ++i)
            std::cout << "    " << qPrintable(result.failures[i]) << std::endl;
        if (KnownFaults.contains(key)) {
            EXPECT_FALSE(result.failures.isEmpty()) << qPrintable(key) << " passes now: remove it from KnownFaults ("
                                                    << qPrintable(KnownFaults[key]) << ")";
        } else {
            EXPECT_TRUE(result.failures.isEmpty())
                << qPrintable(key) << ": " << result.failures.size() << " states fail, the first:\n"
                << qPrintable(result.failures.value(0));
        }
    }
    std::cout << "  seconds: " << clock.elapsed() / 1000.0 << std::endl;
}

// ---------------------------------------------------------------------------
// The fixture: Main.mdb with a patient and two visits, and the day's copy.

class CrashStates : public ::testing::Test
{
protected:
    CrashStates()
    {
        db.AddPatient(1, "AHMED");
        db.AddLog(1, QDate(2026, 3, 1), "first visit", false, 101);
        db.AddLog(1, QDate(2026, 3, 2), "second visit", true, 102);
        modMain::cnnMain.Close();
    }
    QString Folder() const { return db.Folder(); }
    QString Main() const { return db.Path(); }
    QString Backups() const { return QDir(db.Folder()).filePath("Backups"); }
    QString Tool() const { return Program("quorvane-admin"); }
    void MakeCopy(const QDate &day)
    {
        QDir().mkpath(Backups());
        const backup::DailyReport report =
            backup::MakeDailyCopiesReport(Main(), Password, backup::Folders{Backups(), {}}, day);
        ASSERT_TRUE(report.failures.isEmpty()) << qPrintable(report.Message());
    }
    void Reopen() { modMain::cnnMain.OpenFile(Main(), Password); }
    testsupport::TempDatabase db;
};

// The visits of the fixture are there.
void ExpectFixtureVisits(engine::Connection &connection, QStringList &problems)
{
    ExpectVisit(connection, 1, 101, problems);
    ExpectVisit(connection, 2, 102, problems);
}

TEST_F(CrashStates, Save)
{
    MakeCopy(Today);
    CheckOperation("Save", Folder(), {Program("crash_driver"), Main(), "save", "3"}, QByteArray(Password) + "\n",
                   [](const Seen &seen) {
                       QStringList problems = CheckMain(seen, {Password}, [&](engine::Connection &c, QStringList &p) {
                           ExpectFixtureVisits(c, p);
                           for (const QString &line : seen.printed) {
                               const QStringList words = line.split(' ');
                               if (words.value(0) == "saved")
                                   ExpectVisit(c, words[1].toLongLong(), words[2].toDouble(), p);
                           }
                       });
                       return problems + CheckSomeCopyOpens(seen, {Password});
                   });
}

TEST_F(CrashStates, ChangePassword)
{
    MakeCopy(Today);
    CheckOperation("ChangePassword", Folder(), {Tool(), "change-password", "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n" + NewPassword.toUtf8() + "\n", [](const Seen &seen) {
                       // Once reported, the new password alone opens the file and every copy.
                       const bool done = seen.Printed("The password of");
                       const QStringList allowed = done ? QStringList{NewPassword} : QStringList{Password, NewPassword};
                       QStringList problems = CheckMain(seen, allowed, ExpectFixtureVisits);
                       problems += CheckSomeCopyOpens(seen, allowed);
                       if (done) {
                           QString problem;
                           for (const QString &name : QDir(seen.Backups()).entryList({"Main-*.mdb"}, QDir::Files))
                               if (!OpenWith(QDir(seen.Backups()).filePath(name), {NewPassword}, problem))
                                   problems << "after the report, " + problem;
                       }
                       return problems;
                   });
}

// A file of the old key derivation, with the day's copy made at start and a
// patient typed since, which only Main.mdb holds: the close re-encrypts it
// under today's derivation (and gives it the history).
TEST_F(CrashStates, UpgradeAtClose)
{
    QFile::remove(Main());
    testsupport::MakeOldStyleFile(Main(), Password);
    MakeCopy(Today);
    {
        engine::Connection connection;
        connection.OpenFile(Main(), Password);
        connection.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (2, 'TYPED SINCE THE COPY')");
    }
    CheckOperation("UpgradeAtClose", Folder(), {Program("crash_driver"), Main(), "close", Today.toString(Qt::ISODate)},
                   QByteArray(Password) + "\n", [](const Seen &seen) {
                       QStringList problems = CheckMain(seen, {Password}, [](engine::Connection &c, QStringList &p) {
                           if (c.OpenRecordset("SELECT PatientName FROM PatientProfile WHERE ID = 2")->AtEnd())
                               p << "the patient typed since the day's copy is gone";
                       });
                       return problems + CheckSomeCopyOpens(seen, {Password});
                   });
}

TEST_F(CrashStates, Backup)
{
    MakeCopy(Today.addDays(-1));
    const QString rows = testsupport::FingerprintOf(Main());
    const QString dest = QDir(Backups()).filePath("Main-by-hand.mdb");
    CheckOperation("Backup", Folder(), {Tool(), "backup", dest, "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n", [rows, dest](const Seen &seen) {
                       QStringList problems = CheckMain(seen, {Password}, ExpectFixtureVisits);
                       problems += CheckSomeCopyOpens(seen, {Password});
                       if (seen.Printed("Backed up")) {
                           QString problem;
                           const QString copied = FingerprintWith(QDir(seen.folder)
                                                                      .filePath(QDir(QFileInfo(dest).path()).dirName()
                                                                                + "/" + QFileInfo(dest).fileName()),
                                                                  {Password}, problem);
                           if (copied != rows)
                               problems << "the copy reported made does not hold Main.mdb's rows"
                                               + (problem.isEmpty() ? QString() : ": " + problem);
                       }
                       return problems;
                   });
}

// The day's first start: the copy made and the folder rotated (the oldest
// daily copies go, as the rules keep one a week and one a month).
TEST_F(CrashStates, DailyCopyWithRotation)
{
    for (QDate day(2026, 3, 1); day <= QDate(2026, 3, 20); day = day.addDays(1))
        MakeCopy(day);
    const QString rows = testsupport::FingerprintOf(Main());
    CheckOperation(
        "DailyCopyWithRotation", Folder(), {Program("crash_driver"), Main(), "day", Today.toString(Qt::ISODate)},
        QByteArray(Password) + "\n",
        [rows](const Seen &seen) {
            QStringList problems = CheckMain(seen, {Password}, ExpectFixtureVisits);
            problems += CheckSomeCopyOpens(seen, {Password});
            if (seen.Printed("closed")) {
                QString problem;
                if (FingerprintWith(QDir(seen.Backups()).filePath(backup::DailyName(Today)), {Password}, problem) != rows)
                    problems << "the day's copy does not hold Main.mdb's rows"
                                    + (problem.isEmpty() ? QString() : ": " + problem);
            }
            return problems;
        },
        100);
}

// Main.mdb, the copy's rows or the former file's: the former's rows are
// never lost (Main.mdb or a file kept aside holds them), and once the
// restore is reported, Main.mdb holds the copy's.
QStringList CheckRestored(const Seen &seen, const QString &copyRows, const QString &formerRows, const QString &done)
{
    QStringList problems = CheckMain(seen, {Password}, [&](engine::Connection &c, QStringList &p) {
        const QString rows = backup::Fingerprint(c);
        if (seen.Printed(done) ? rows != copyRows : rows != copyRows && rows != formerRows)
            p << "Main.mdb holds neither the copy's rows nor the former file's";
    });
    bool formerKept = false;
    QString problem;
    for (const QString &name : QDir(seen.folder).entryList({"Main.mdb", "Main.mdb.before-restore-*"}, QDir::Files))
        formerKept = formerKept || FingerprintWith(QDir(seen.folder).filePath(name), {Password}, problem) == formerRows;
    if (!formerKept)
        problems << "the former file's rows are nowhere";
    return problems + CheckSomeCopyOpens(seen, {Password});
}

TEST_F(CrashStates, Restore)
{
    MakeCopy(Today.addDays(-1));
    const QString copyRows = testsupport::FingerprintOf(Main());
    Reopen();
    db.AddLog(1, QDate(2026, 3, 3), "third visit", false, 103);
    modMain::cnnMain.Close();
    const QString formerRows = testsupport::FingerprintOf(Main());
    CheckOperation("Restore", Folder(),
                   {Tool(), "restore", backup::DailyName(Today.addDays(-1)), "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n", [copyRows, formerRows](const Seen &seen) {
                       return CheckRestored(seen, copyRows, formerRows, "Restored");
                   });
}

// What a restore cut between its renames leaves: the checked copy beside a
// former file, and no Main.mdb.
TEST_F(CrashStates, RestoreResume)
{
    MakeCopy(Today.addDays(-1));
    const QString copyRows = testsupport::FingerprintOf(Main());
    Reopen();
    db.AddLog(1, QDate(2026, 3, 3), "third visit", false, 103);
    modMain::cnnMain.Close();
    const QString formerRows = testsupport::FingerprintOf(Main());
    ASSERT_TRUE(QFile::rename(Main(), Main() + ".before-restore-20260401-101500"));
    ASSERT_TRUE(QFile::copy(QDir(Backups()).filePath(backup::DailyName(Today.addDays(-1))),
                            QDir(Folder()).filePath(".Main.mdb.restoring")));
    CheckOperation("RestoreResume", Folder(), {Tool(), "restore", "--resume", "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n",
                   [copyRows, formerRows](const Seen &seen) { return CheckRestored(seen, copyRows, formerRows, ""); });
}

TEST_F(CrashStates, Undelete)
{
    Reopen();
    db.AddLog(1, QDate(2026, 3, 3), "third visit", false, 103);
    db.Exec("DELETE FROM LogBook WHERE ID = 3");
    modMain::cnnMain.Close();
    MakeCopy(Today);
    CheckOperation("Undelete", Folder(), {Tool(), "undelete", "visit", "3", "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n", [](const Seen &seen) {
                       QStringList problems = CheckMain(seen, {Password}, [&](engine::Connection &c, QStringList &p) {
                           ExpectFixtureVisits(c, p);
                           if (seen.Printed("Visit 3 is back"))
                               ExpectVisit(c, 3, 103, p);
                       });
                       return problems + CheckSomeCopyOpens(seen, {Password});
                   });
}

#ifdef KQ_LEGACY_IMPORT
// An Access file brought across into a new Main.mdb: until the import is
// reported there may be no Main.mdb (the start then says there is none), but
// a Main.mdb there holds every row; once reported, it must be there.
TEST_F(CrashStates, Import)
{
    if (!QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).exists())
        GTEST_SKIP() << "no Access sample files at " KQ_LEGACY_SAMPLES;
    QFile::remove(Main());
    QDir(Folder()).removeRecursively();
    QDir().mkpath(Folder());
    QTemporaryDir legacyFolder;
    jetwriter::ClinicFile file;
    file.firstPagesFrom = QDir(QStringLiteral(KQ_LEGACY_SAMPLES)).filePath("jackcess_testV2000.mdb");
    file.patients = 30;
    file.logs = 120;
    const QString legacy = legacyFolder.filePath("clinic.mdb");
    jetwriter::Write(legacy, file);
    CheckOperation("Import", Folder(), {Tool(), "import", legacy, "--file", Main(), "--password-stdin"},
                   QByteArray(Password) + "\n", [file](const Seen &seen) {
                       if (!QFileInfo::exists(seen.Main()))
                           return seen.Printed("Imported")
                                      ? QStringList{"Main.mdb, reported imported, is missing; the folder holds: "
                                                    + QDir(seen.folder).entryList(QDir::Files | QDir::Hidden).join(", ")}
                                      : QStringList{};
                       return CheckMain(seen, {Password}, [&](engine::Connection &c, QStringList &p) {
                           const int patients = c.OpenRecordset("SELECT COUNT(*) FROM PatientProfile")->Fields(0).toInt();
                           const int logs = c.OpenRecordset("SELECT COUNT(*) FROM LogBook")->Fields(0).toInt();
                           if (patients != file.patients || logs < file.logs)
                               p << QStringLiteral("Main.mdb holds %1 patients and %2 visits of the Access file's %3 "
                                                   "and %4")
                                        .arg(patients)
                                        .arg(logs)
                                        .arg(file.patients)
                                        .arg(file.logs);
                       });
                   });
}
#endif

// The server's rows brought into a new file: once reported, the file is
// there and holds them; before, a file there is whole.
class CrashStatesOnServer : public serverfixture::ServerFixture
{};

TEST_F(CrashStatesOnServer, CopyFromServer)
{
    testsupport::TempDatabase db;
    db.AddPatient(1, "AHMED");
    db.AddLog(1, QDate(2026, 3, 1), "first visit", false, 101);
    db.AddLog(1, QDate(2026, 3, 2), "second visit", true, 102);
    modMain::cnnMain.Close();
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), serverfixture::ProgramPassword}).status, 0);
    ASSERT_EQ(Tool({"copy", "to-server", "--file", db.Path()}, {OwnerPassword(), Password}).status, 0);
    QTemporaryDir folder;
    const QString dest = QDir(folder.path()).filePath("Main.mdb");
    CheckOperation("CopyFromServer", folder.path(),
                   {KQ_ADMIN, "copy", "from-server", dest, "--settings", settings, "--password-stdin", "--owner", owner},
                   (QStringList{OwnerPassword(), Password, Password}.join('\n') + '\n').toUtf8(), [](const Seen &seen) {
                       if (!QFileInfo::exists(seen.Main()))
                           return seen.Printed("Copied") ? QStringList{"the copy, reported made, is missing"}
                                                         : QStringList{};
                       return CheckMain(seen, {Password}, ExpectFixtureVisits);
                   });
}

// ---------------------------------------------------------------------------
// Real kills: the process killed (SIGKILL) just before its k-th write into
// the folder; Main.mdb must then open with the old or the new password.

// command: the operation on the file in the folder given.
void KillAtEveryKthWrite(const QString &name, const QString &folder,
                         const std::function<QStringList(const QString &main)> &command, const QByteArray &input,
                         const QStringList &passwords, int kills = 16)
{
    crashstates::Recording initial(folder);
    const crashstates::State start = initial.Build({0, {}});
    QTemporaryDir logs;
    auto main = [](const QTemporaryDir &dir) { return QDir(dir.path()).filePath("Main.mdb"); };
    // A first run counts the writes (and truncations) into the folder.
    QTemporaryDir counting;
    start.WriteTo(counting.path());
    const Run full = RunRecorded(counting.path(), command(main(counting)), input, logs.filePath("count"));
    ASSERT_EQ(full.exitCode, 0) << full.err.constData();
    int writes = 0;
    QFile log(logs.filePath("count"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        writes += line.startsWith("W ") || line.startsWith("T ");
    }
    ASSERT_GT(writes, 0);
    const int step = All() ? 1 : std::max(1, writes / kills);
    QStringList failures;
    int tried = 0;
    for (int k = 1; k <= writes; k += step) {
        QTemporaryDir attempt;
        start.WriteTo(attempt.path());
        const Run run = RunRecorded(attempt.path(), command(main(attempt)), input, logs.filePath(QString::number(k)), k);
        ++tried;
        if (!run.killed) {
            failures << QStringLiteral("write %1: the process was not killed (%2)").arg(k).arg(run.err.constData());
            continue;
        }
        QString problem;
        if (!OpenWith(main(attempt), passwords, problem))
            failures << QStringLiteral("killed before write %1 of %2: %3").arg(k).arg(writes).arg(problem);
    }
    std::cout << qPrintable(name) << ": " << writes << " writes, " << tried << " kills, " << failures.size()
              << " leave Main.mdb unopenable" << std::endl;
    for (const QString &failure : std::as_const(failures).mid(0, 5))
        std::cout << "    " << qPrintable(failure) << std::endl;
    if (KnownFaults.contains(name + "/kill"))
        EXPECT_FALSE(failures.isEmpty()) << qPrintable(name)
                                         << "/kill survives every kill now: remove it from KnownFaults";
    else
        EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.value(0));
}

TEST_F(CrashStates, KillChangePassword)
{
    MakeCopy(Today);
    KillAtEveryKthWrite("ChangePassword", Folder(),
                        [this](const QString &main) {
                            return QStringList{Tool(), "change-password", "--file", main, "--password-stdin"};
                        },
                        QByteArray(Password) + "\n" + NewPassword.toUtf8() + "\n", {Password, NewPassword});
}

TEST_F(CrashStates, KillUpgradeAtClose)
{
    QFile::remove(Main());
    testsupport::MakeOldStyleFile(Main(), Password);
    MakeCopy(Today);
    KillAtEveryKthWrite("UpgradeAtClose", Folder(),
                        [](const QString &main) {
                            return QStringList{Program("crash_driver"), main, "close", Today.toString(Qt::ISODate)};
                        },
                        QByteArray(Password) + "\n", {Password});
}

} // namespace
