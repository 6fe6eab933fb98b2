// The reader and the import on Access files with the clinic's tables, written
// by jetwriter: memos in the row, in one long-value row and in a chain of
// them, compressed and plain texts, a deleted row and a row that moved.
#include "core/engine/engine.h"
#include "jetwriter.h"
#include "legacytestsupport.h"
#include "tools/legacy/clinicimport.h"
#include "tools/importcommand.h"
#include "tools/legacy/jetheader.h"
#include "tools/legacy/mdbreader.h"
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>

using namespace legacy;

namespace {

class GeneratedClinicFile : public testing::Test
{
protected:
    QTemporaryDir dir;
    jetwriter::ClinicFile file;
    QString path = dir.filePath("clinic.mdb");

    void Write(const char *firstPagesFrom)
    {
        file.firstPagesFrom = Sample(firstPagesFrom);
        jetwriter::Write(path, file);
    }
};

TEST_F(GeneratedClinicFile, ReadsEveryRowAsWritten)
{
    REQUIRE_SAMPLES();
    Write("jackcess_testV2000.mdb");
    MdbSource source(path);
    EXPECT_EQ(source.TableNames(), QStringList({"PatientProfile", "LogBook"}));

    // The deleted row is not read; the moved one is, once, where its pointer was.
    EXPECT_EQ(jetwriter::FirstDifference(source, file), "");
}

// A row whose own column count runs past it is refused before mdbtools
// would read outside the row.
TEST_F(GeneratedClinicFile, RefusesADamagedRow)
{
    REQUIRE_SAMPLES();
    Write("jackcess_testV2000.mdb");
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    const QByteArray bytes = damaged.readAll();
    for (qsizetype page = 4096; page < bytes.size(); page += 4096) {
        if (bytes[page] == 1
            && qFromLittleEndian<quint32>(bytes.constData() + page + 4) == jetwriter::LogBookDefinitionPage) {
            const int row = qFromLittleEndian<quint16>(bytes.constData() + page + 14) & 0x1FFF;
            damaged.seek(page + row);
            damaged.write("\xFF\xFF", 2);
            break;
        }
    }
    damaged.close();
    EXPECT_EQ(FailureOf([&] { MdbSource(path).ReadTable("LogBook"); }),
              "The table LogBook has a damaged row (its first row); compact and repair the file in Access first.");
}

// Before 30 December 1899 a time of day makes the stored number more
// negative: the first day Access keeps, with a time, is still that day.
TEST_F(GeneratedClinicFile, DatesAtTheEndsOfTheRangeKeepTheirTimeOfDay)
{
    REQUIRE_SAMPLES();
    const std::map<int, Value> dates{{1, Value::Date({100, 1, 1}, {6, 0})},
                                     {2, Value::Date({100, 1, 1}, {23, 59, 59})},
                                     {3, Value::Date({100, 1, 2}, {12, 0})},
                                     {4, Value::Date({1899, 12, 29}, {18, 0})},
                                     {5, Value::Date({1899, 12, 30}, {12, 0})},
                                     {6, Value::Date({9999, 12, 31}, {23, 59, 59})}};
    file.patients = 20;
    file.logs = 30;
    file.editLog = [&](int id, std::vector<Value> &row) {
        if (dates.count(id))
            row[2] = dates.at(id);
    };
    Write("jackcess_testV2000.mdb");
    MdbSource source(path);
    EXPECT_EQ(jetwriter::FirstDifference(source, file), "");

    ImportOptions options;
    options.output = dir.filePath("Main.mdb");
    options.password = "violet harbour tractor ninety";
    EXPECT_EQ(ImportClinic(source, options).logs, file.logs + 1);
    engine::Connection connection;
    connection.OpenFile(options.output, options.password);
    auto rs = connection.OpenRecordset("SELECT Dated FROM LogBook WHERE id = 1");
    EXPECT_EQ(rs->Fields(0), QVariant(QDateTime(QDate(100, 1, 1), QTime(6, 0))));
}

TEST_F(GeneratedClinicFile, ImportsAPasswordProtectedPracticeFile)
{
    REQUIRE_SAMPLES();
    Write("mdbreader_V2000_with-password.mdb");
    EXPECT_EQ(StoredPassword(path), QString("password"));
    EXPECT_TRUE(FailureOf([&] { MdbSource{path}; }).contains("protected by a database password"));

    MdbSource source(path, "password");
    ImportOptions options;
    options.output = dir.filePath("Main.mdb");
    options.password = "violet harbour tractor ninety";
    const ImportResult result = ImportClinic(source, options);
    EXPECT_EQ(result.patients, file.patients);
    EXPECT_EQ(result.logs, file.logs + 1);
    EXPECT_TRUE(result.skipped.empty());

    engine::Connection connection;
    connection.OpenFile(options.output, options.password);
    const std::vector<Value> chained = jetwriter::LogRow(file, file.chainedMemoEvery);
    auto rs =
        connection.OpenRecordset("SELECT Advices, Amount FROM LogBook WHERE id = ?", {qint64(file.chainedMemoEvery)});
    EXPECT_EQ(rs->Fields("Advices").toString(), chained[3].ToText());
    EXPECT_EQ(rs->Fields("Amount").toDouble(), double(chained[5].ToInteger()) / 10000);
    rs = connection.OpenRecordset("SELECT Dated FROM LogBook WHERE id = 7");
    EXPECT_EQ(rs->Fields(0), QVariant(QDateTime(QDate(2014, 3, 16), QTime(10, 30, 7))));
    rs = connection.OpenRecordset("SELECT PatientName FROM PatientProfile WHERE ID = 2");
    EXPECT_EQ(rs->Fields(0).toString(), QStringLiteral("ÜMIT ÇAĞLAR 2"));
}

// The new file is checked against a fingerprint of each row read; a row
// changed, lost or added after the writing is caught, and a changed one is
// read again from the Access file to name the column.
TEST_F(GeneratedClinicFile, ANewFileChangedAfterTheWritingIsCaught)
{
    REQUIRE_SAMPLES();
    file.patients = 20;
    file.logs = 30;
    Write("jackcess_testV2000.mdb");
    const std::vector<std::pair<const char *, QString>> cases{
        {"UPDATE LogBook SET Advices = 'changed' WHERE id = 7",
         "Verification failed: LogBook, id 7, column Advices: the new file holds a text (\"changed\"), the Access "
         "file read again gives a text"},
        {"UPDATE PatientProfile SET Age = Age + 1 WHERE ID = 20",
         "Verification failed: PatientProfile, ID 20, column Age: the new file holds "},
        {"DELETE FROM LogBook WHERE id = 12",
         "Verification failed: LogBook, id 12: the row is in the Access file read again, not in the new file"},
        {"INSERT INTO LogBook (id, PatientID, Status) VALUES (1000, 1, 0)",
         "Verification failed: LogBook, id 1000: the row is in the new file, not in the Access file read again"}};
    for (const auto &[change, failure] : cases) {
        SCOPED_TRACE(change);
        MdbSource source(path);
        ImportOptions options;
        options.output = dir.filePath("Main.mdb");
        options.password = "violet harbour tractor ninety";
        options.progress = [&](const QString &line) {
            if (line != "Verifying against the Access file read again")
                return;
            engine::Connection connection;
            connection.OpenFile(TemporaryImportPath(options.output), options.password);
            connection.Execute(change);
        };
        EXPECT_TRUE(FailureOf([&] { ImportClinic(source, options); }).startsWith(failure));
        EXPECT_FALSE(QFileInfo::exists(options.output));
        EXPECT_FALSE(QFileInfo::exists(TemporaryImportPath(options.output)));
    }
}

// The tool's command, with both passwords on standard input.
TEST_F(GeneratedClinicFile, ImportCommandChecksTheAccessPassword)
{
    REQUIRE_SAMPLES();
    Write("mdbreader_V2000_with-password.mdb");
    const QString output = dir.filePath("Main.mdb");
    commandline::Options options;
    options.positional = QStringList{"import", path};
    options.file = output;
    options.passwordStdin = true;
    options.passThrough = QStringList{"--legacy-password-stdin"};
    const auto run = [&](const char *input) {
        std::istringstream lines(input);
        std::streambuf *saved = std::cin.rdbuf(lines.rdbuf());
        const int status = RunImportCommand(options);
        std::cin.rdbuf(saved);
        return status;
    };
    EXPECT_EQ(run("Password\nviolet harbour tractor ninety\n"), 1);
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(run("password\nviolet harbour tractor ninety\n"), 0);
    engine::Connection connection;
    connection.OpenFile(output, "violet harbour tractor ninety");
    EXPECT_EQ(connection.OpenRecordset("SELECT COUNT(*) FROM LogBook")->Fields(0).toLongLong(), file.logs + 1);
    connection.Close();

    // A file without a password still takes the Access line, so the new
    // password is the second line.
    QFile::remove(output);
    Write("jackcess_testV2000.mdb");
    EXPECT_EQ(run("unneeded\nviolet harbour tractor ninety\n"), 0);
    connection.OpenFile(output, "violet harbour tractor ninety");
}

// The size of a busy practice, with moved and deleted rows: run by hand for
// the timing figure (--gtest_also_run_disabled_tests --gtest_filter='*FullSize*').
// With KQ_FULL_SIZE_FILE set, the file is also kept there, to time
// mdb-export and the tool's import on it from the shell; KQ_FULL_SIZE_VISITS
// sets the number of visits (100,000).
TEST_F(GeneratedClinicFile, DISABLED_FullSizePractice)
{
    REQUIRE_SAMPLES();
    file.patients = 32767;
    file.logs = qEnvironmentVariableIntValue("KQ_FULL_SIZE_VISITS");
    if (file.logs <= 0)
        file.logs = 100000;
    file.chainedMemoEvery = 5000;
    const auto every = [](int step, int count) {
        std::vector<int> keys;
        for (int k = step; k <= count; k += step)
            keys.push_back(k);
        return keys;
    };
    file.patientLayout = {20, every(97, file.patients), jetwriter::MoveTo::NextPage, 1};
    file.logLayout = {20, every(89, file.logs), jetwriter::MoveTo::EarlierPage, 1};
    Write("jackcess_testV2000.mdb");
    if (qEnvironmentVariableIsSet("KQ_FULL_SIZE_FILE"))
        QFile::copy(path, qEnvironmentVariable("KQ_FULL_SIZE_FILE"));
    MdbSource source(path);
    QElapsedTimer timer;
    timer.start();
    const size_t rows = source.ReadTable("PatientProfile").rows.size() + source.ReadTable("LogBook").rows.size();
    std::printf("Reading both tables (%zu rows): %.2f s\n", rows, double(timer.nsecsElapsed()) / 1e9);
    timer.restart();
    source.WalkStoredRows("PatientProfile", "ID");
    source.WalkStoredRows("LogBook", "id");
    std::printf("Walking the pages of both tables: %.2f s\n", double(timer.nsecsElapsed()) / 1e9);

    ImportOptions options;
    options.output = dir.filePath("Main.mdb");
    options.password = "violet harbour tractor ninety";
    timer.restart();
    QString step;
    options.progress = [&](const QString &line) {
        const QString now = line.section(':', 0, 0);
        if (now != step)
            std::printf("  %6.2f s  %s\n", double(timer.nsecsElapsed()) / 1e9, qPrintable(now));
        step = now;
    };
    const ImportResult result = ImportClinic(source, options);
    std::printf("Import: %.2f s\n", result.seconds);
    EXPECT_EQ(result.patients, file.patients);
    EXPECT_EQ(result.logs, file.logs + 1);
}

} // namespace

// New entries are numbered after every number Access gave, not after the
// largest live id: ids of visits deleted since may be on paper.
struct NumberingCase
{
    const char *name;
    int jetVersion;
    int counter;     // in LogBook's definition; -1: the writer's own
    int deletedLast; // entries deleted last
    bool allDeleted;
    qint64 firstNew;
    const char *after;
};

void PrintTo(const NumberingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Numbering : public testing::TestWithParam<NumberingCase>
{};

TEST_P(Numbering, GoesOnAfterTheLastNumberAccessGave)
{
    REQUIRE_SAMPLES();
    const NumberingCase &c = GetParam();
    QTemporaryDir dir;
    jetwriter::ClinicFile file;
    file.jetVersion = c.jetVersion;
    file.firstPagesFrom = Sample(c.jetVersion == 3 ? "jackcess_testV1997.mdb" : "jackcess_testV2000.mdb");
    file.patients = 20;
    file.logs = 30; // the moved entry is 32; 31 was deleted
    file.logCounter = c.counter;
    file.deletedLastLogs = c.deletedLast;
    file.allLogsDeleted = c.allDeleted;
    jetwriter::Write(dir.filePath("clinic.mdb"), file);

    MdbSource source(dir.filePath("clinic.mdb"));
    ImportOptions options;
    options.output = dir.filePath("Main.mdb");
    options.password = "violet harbour tractor ninety";
    const ImportResult result = ImportClinic(source, options);
    EXPECT_EQ(result.logs, c.allDeleted ? 0 : file.logs + 1);
    EXPECT_EQ(result.lastLogNumber, c.firstNew - 1);
    EXPECT_EQ(result.lastLogNumberFrom, c.after);

    engine::Connection connection;
    connection.OpenFile(options.output, options.password);
    connection.Execute("INSERT INTO LogBook (PatientID, Status) VALUES (1, 0)");
    auto rs = connection.OpenRecordset("SELECT MAX(id) FROM LogBook");
    EXPECT_EQ(rs->Fields(0), QVariant(c.firstNew));
}

const char *const Counter = "Access's own AutoNumber counter";
const char *const Pages = "the largest id on the Access file's pages, deleted entries included";

INSTANTIATE_TEST_SUITE_P(LastVisitsDeleted, Numbering,
                         testing::Values(NumberingCase{"CounterBeyondEveryRowLeft", 4, 5000, 0, false, 5001, Counter},
                                         NumberingCase{"Jet3CounterBeyondEveryRowLeft", 3, 900, 0, false, 901, Counter},
                                         NumberingCase{"DeletedRowsBeyondTheCounter", 4, 20, 4, false, 37, Pages},
                                         NumberingCase{"DeletedRowsAndNoCounter", 3, 0, 2, false, 35, Pages},
                                         NumberingCase{"EveryRowDeleted", 4, 40, 0, true, 41, Counter},
                                         NumberingCase{"EveryRowDeletedAndNoCounter", 4, 0, 3, true, 36, Pages}),
                         [](const testing::TestParamInfo<NumberingCase> &info) { return info.param.name; });
