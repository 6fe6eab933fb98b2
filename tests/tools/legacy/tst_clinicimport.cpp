// The clinic mapping through the reader interface, fed with rows built here,
// into a real encrypted file.
#include "core/practice/history.h"
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "legacytestsupport.h"
#include "tools/legacy/clinicimport.h"
#include "core/engine/historychain.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace legacy;

namespace {

// Runs ImportClinic on a small clinic held in memory and checks the result by opening the
// encrypted file it writes. Each test starts from the same seven rows, spoils or extends them,
// imports, and then looks at the returned result, the rows in the new file and the files left in a
// temporary folder. The import reads the tables twice, once to write and once to verify, and the
// source can change between the two. Expected messages are compared in full in most places, so a
// change of wording in the import shows up here.
constexpr const char *NewPassword = "n3w-Pass";

// Tables held in memory; each read hands out a fresh copy, which a test may
// alter to play a file that changes between the two reads.
class MemorySource : public LegacySource
{
public:
    std::vector<Table> tables;
    // Called on the copy about to be handed out, with the number of times that table has been
    // read, counting from 1. Within one import, read 2 is the verifying read.
    std::function<void(Table &, int read)> onRead;

    // Only the last part of this path, clinic.mdb, appears in the refusal for a missing table.
    QString Describe() const override { return QStringLiteral("/old/clinic.mdb"); }
    QStringList TableNames() override
    {
        QStringList names;
        for (const Table &table : tables)
            names << table.name;
        return names;
    }
    // The name must match exactly, letter case included, so the import has to ask for a table as
    // TableNames() spells it. An unknown name throws, as a reader's failure would.
    Table ReadTable(const QString &name) override
    {
        for (const Table &table : tables)
            if (table.name == name) {
                Table copy = table;
                // A read is counted only while onRead is set. The counter belongs to the source
                // object, so assigning a new ClinicSource() starts it again at 1.
                if (onRead)
                    onRead(copy, ++m_reads[name]);
                return copy;
            }
        throw Failure("no table " + name);
    }
    // Both accessors go by position, not by name, so they still work after a test renames the
    // tables. ClinicSource() must keep patients first and logs second, and Logs() must not be
    // called once the last table has been removed.
    Table &Patients() { return tables[0]; }
    Table &Logs() { return tables[1]; }

private:
    std::map<QString, int> m_reads;
};

Value T(const char *text)
{
    return Value::Text(QString::fromUtf8(text));
}

// A default-constructed Value stands for Null throughout the rows below.
const Value Null;

MemorySource ClinicSource()
{
    MemorySource source;
    // Column names in other letter cases than the new file's: Access matches them anyway.
    Table patients{"PatientProfile",
                   {"ID", "patientname", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"},
                   {},
                   {}};
    // The rows mix the forms a number can take: Age is once a whole number and once a double, and
    // the last ID is a double that holds a whole number. That ID, 32767, is also the largest
    // serial accepted. City is an empty text in one row and Null in the next, which must stay
    // different.
    patients.rows = {
        {Value::Integer(1), T("O'BRIEN \"JR\" 100%"), T("FATHER"), Value::Integer(35), Value::YesNo(true),
         Value::YesNo(false), Value::Double(3001234567), T("LAHORE")},
        {Value::Integer(7), T("ÜMIT ÇAĞLAR 中"), T("LINE ONE\r\nLINE TWO"), Value::Double(36.5), Value::YesNo(false),
         Value::YesNo(true), Null, T("")},
        {Value::Double(32767), Null, Null, Null, Value::YesNo(false), Value::YesNo(false), Null, Null},
    };
    Table logs{"LogBook", {"ID", "PatientID", "Dated", "Advices", "Status", "Amount"}, {}, {}};
    // Currency counts ten-thousandths, so 15000 is 1.5 and 12345 is 1.2345. The ids are out of
    // order on purpose of the checks: a row's position and its id differ, as with id 10 in row 3.
    // Id 40000 shows that the serial limit of 32767 does not bind LogBook, and the advice of 70000
    // characters is longer than a 16-bit length can count.
    logs.rows = {
        {Value::Integer(3), Value::Integer(1), Value::Date({2014, 3, 23}), T("REST.\r\nDRINK WATER; IT'S 100% SURE"),
         Value::YesNo(true), Value::Currency(15000)},
        {Value::Integer(40000), Value::Integer(7), Value::Date({2014, 3, 23}, {10, 30, 15}),
         Value::Text(QString(70000, QChar(u'Ж'))), Value::YesNo(false), Value::Currency(12345)},
        {Value::Integer(10), Value::Integer(7), Null, Null, Value::YesNo(false), Value::Integer(500)},
        {Value::Integer(250), Null, Value::Date({1897, 4, 4}), T(""), Value::YesNo(true), Value::Double(-0.0125)},
    };
    source.tables = {patients, logs};
    return source;
}

// Gives each test its own folder, which is removed afterwards, and its own copy of the clinic to
// alter. The members are initialised in the order declared, so dir must stay above output, which
// takes its path from it.
class ClinicImportTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    QString output = dir.filePath("Main.mdb");
    MemorySource source = ClinicSource();

    // By default the strictest import: a bad row stops it, and an existing output file is not
    // replaced.
    ImportOptions Options(bool skipBadRows = false, bool force = false)
    {
        ImportOptions options;
        options.output = output;
        options.password = NewPassword;
        options.skipBadRows = skipBadRows;
        options.force = force;
        return options;
    }

    // What the folder holds besides the import's own output.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // Reads a whole result into memory, one list per row with the values in the order of the
    // SELECT. Row order is whatever the query gives, so a query that can return several rows needs
    // an ORDER BY to be compared reliably.
    std::vector<QVariantList> Rows(engine::Connection &connection, const QString &sql)
    {
        std::vector<QVariantList> rows;
        auto rs = connection.OpenRecordset(sql);
        for (; !rs->AtEnd(); rs->MoveNext()) {
            QVariantList row;
            for (int c = 0; c < rs->FieldCount(); ++c)
                row << rs->Fields(c);
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(ClinicImportTest, CarriesEveryValueOfBothTables)
{
    // The tables are found whatever the letter case of their names. As ReadTable() matches
    // exactly, this also shows that the import reads them under the names the source lists.
    source.Patients().name = "PATIENTPROFILE";
    source.Logs().name = "logbook";
    std::vector<QString> progress;
    ImportOptions options = Options();
    options.progress = [&](const QString &line) { progress.push_back(line); };
    const ImportResult result = ImportClinic(source, options);
    EXPECT_EQ(result.patients, 3);
    EXPECT_EQ(result.logs, 4);
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_TRUE(result.copiedAside.isEmpty());
    EXPECT_EQ(result.output, QFileInfo(output).absoluteFilePath());
    // Hidden files are listed too, so a temporary file left beside the output would fail this.
    EXPECT_EQ(Files(), QStringList{"Main.mdb"});
    EXPECT_EQ(progress.back(), "Verifying against the Access file read again");

    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    // SELECT * returns the columns in the new file's own order, so the expected lists below fix
    // that order as well as the values.
    const auto patients = Rows(connection, "SELECT * FROM PatientProfile ORDER BY ID");
    ASSERT_EQ(patients.size(), 3u);
    EXPECT_EQ(patients[0], (QVariantList{qint64(1), QString("O'BRIEN \"JR\" 100%"), QString("FATHER"), 35.0, true,
                                         false, 3001234567.0, QString("LAHORE")}));
    EXPECT_EQ(patients[1], (QVariantList{qint64(7), QString::fromUtf8("ÜMIT ÇAĞLAR 中"),
                                         QString("LINE ONE\r\nLINE TWO"), 36.5, false, true, QVariant(), QString("")}));
    // The ID given as the double 32767 has become a whole number, and every Null has stayed Null
    // instead of turning into 0 or an empty text.
    EXPECT_EQ(patients[2],
              (QVariantList{qint64(32767), QVariant(), QVariant(), QVariant(), false, false, QVariant(), QVariant()}));

    // Sorted by id, the source rows come back in the order 1, 3, 4, 2. A date without a time is
    // read as a QDate and one with a time as a QDateTime; the whole number 500 in Amount comes
    // back as a double.
    const auto logs = Rows(connection, "SELECT * FROM LogBook ORDER BY id");
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[0], (QVariantList{qint64(3), qint64(1), QDate(2014, 3, 23),
                                     QString("REST.\r\nDRINK WATER; IT'S 100% SURE"), true, 1.5}));
    EXPECT_EQ(logs[1], (QVariantList{qint64(10), qint64(7), QVariant(), QVariant(), false, 500.0}));
    EXPECT_EQ(logs[2], (QVariantList{qint64(250), QVariant(), QDate(1897, 4, 4), QString(""), true, -0.0125}));
    EXPECT_EQ(logs[3], (QVariantList{qint64(40000), qint64(7), QDateTime(QDate(2014, 3, 23), QTime(10, 30, 15)),
                                     QString(70000, QChar(u'Ж')), false, 1.2345}));

    // The indexes, dropped for the inserts, are back as a new file has them and hold every row.
    const QString indexes = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    // A newly created file serves as the model, so the expected index definitions need not be
    // repeated here when they change.
    engine::CreateDatabaseFile(dir.filePath("New.mdb"), NewPassword);
    engine::Connection fresh;
    fresh.OpenFile(dir.filePath("New.mdb"), NewPassword);
    EXPECT_EQ(Rows(connection, indexes), Rows(fresh, indexes));
    EXPECT_EQ(Rows(connection, "PRAGMA integrity_check"), std::vector<QVariantList>{{QString("ok")}});

    // Every imported row has its history row, the import's and sealed.
    EXPECT_EQ(Rows(connection, "SELECT COUNT(*), MIN(Command), MAX(Command), MIN(Action), MAX(Action) FROM History")[0],
              (QVariantList{qint64(Rows(connection, "SELECT ID FROM PatientProfile").size() + logs.size()),
                            QString("import"), QString("import"), QString("insert"), QString("insert")}));
    const historychain::Verdict verdict = historychain::Verify(connection);
    EXPECT_EQ(verdict.firstBroken, 0);
    EXPECT_EQ(verdict.unsealed, 0);

    // The autonumber goes on after the largest imported id.
    connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                       {qint64(1), QDate(2014, 3, 24), QString("NEW"), false, 10.0});
    // The largest imported id is 40000, so the entry just added must be 40001.
    EXPECT_EQ(Rows(connection, "SELECT MAX(id) FROM LogBook")[0][0], qint64(40001));
}

// With no rows there is no largest id to go on from. An empty LogBook is still a valid table, and
// the first entry added afterwards gets id 1.
TEST_F(ClinicImportTest, AnEmptyLogBookStartsNumberingAtOne)
{
    source.Logs().rows.clear();
    ImportClinic(source, Options());
    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    connection.Execute("INSERT INTO LogBook (PatientID, Status) VALUES (1, 0)");
    EXPECT_EQ(Rows(connection, "SELECT id FROM LogBook")[0][0], qint64(1));
}

// One way to spoil the clinic and the refusal it must cause. The message holds just the part that
// differs from case to case; the test adds the fixed words around it.
struct Refusal
{
    const char *name;
    std::function<void(MemorySource &)> spoil;
    const char *message; // the table, the row and the column, and why
    // Rows that the one change makes bad. A duplicate key counts 2, because both rows that carry
    // it are refused.
    int badRows = 1;
};

// Googletest finds this by its name and prints the case's name in a failure, where it would
// otherwise print the bytes of the struct.
void PrintTo(const Refusal &refusal, std::ostream *os)
{
    *os << refusal.name;
}

// Joins the fixture, with its folder and source, to the parameter, so that TEST_P can use both.
class Refusals : public ClinicImportTest, public testing::WithParamInterface<Refusal>
{};

TEST_P(Refusals, StopTheImportNamingTableRowAndColumn)
{
    GetParam().spoil(source);
    const QString failure = FailureOf([&] { ImportClinic(source, Options()); });
    // The total is mentioned only when more than one row is bad, and only the first problem is
    // spelled out. DuplicateSerial, for example, adds " 2 rows in all have problems." with its
    // leading space.
    const QString all =
        GetParam().badRows > 1 ? QStringLiteral(" %1 rows in all have problems.").arg(GetParam().badRows) : QString();
    // Both arguments go into one arg() call, which fills the two places in a single pass. With
    // chained calls, a percent sign and digit inside the first text could be taken for a place to
    // fill.
    EXPECT_EQ(failure, QStringLiteral("Nothing was imported: %1.%2 With --skip-bad-rows the other rows are imported "
                                      "and every skipped row is listed.")
                           .arg(QString::fromUtf8(GetParam().message), all));
    EXPECT_TRUE(Files().isEmpty());
}

// A row is named by its key, or by its position counted from 1 when the key is Null or not a whole
// number: rows[1] without an ID is "row 2". Columns are spelled as the Access file spells them,
// hence patientname. The currency case is 2^53 + 1 ten-thousandths; a double holds every whole
// number only up to 2^53, so the last digit could be lost.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Refusals,
    testing::Values(Refusal{"SerialZero", [](MemorySource &s) { s.Patients().rows[0][0] = Value::Integer(0); },
                            "PatientProfile, ID 0, column ID: the serial number 0 is outside 1 to 32767"},
                    Refusal{"SerialTooLarge", [](MemorySource &s) { s.Patients().rows[2][0] = Value::Integer(32768); },
                            "PatientProfile, ID 32768, column ID: the serial number 32768 is outside 1 to 32767"},
                    Refusal{"NullSerial", [](MemorySource &s) { s.Patients().rows[1][0] = Null; },
                            "PatientProfile, row 2, column ID: the key is Null"},
                    Refusal{"NullLogId", [](MemorySource &s) { s.Logs().rows[0][0] = Null; },
                            "LogBook, row 1, column ID: the key is Null"},
                    Refusal{"FractionalLogId", [](MemorySource &s) { s.Logs().rows[2][0] = Value::Double(10.5); },
                            "LogBook, row 3, column ID: a number (10.5) where a whole number belongs"},
                    Refusal{"DuplicateSerial", [](MemorySource &s) { s.Patients().rows[2][0] = Value::Integer(7); },
                            "PatientProfile, ID 7, column ID: the key 7 appears in 2 rows (rows 2, 3 of the table)", 2},
                    Refusal{"DuplicateLogId", [](MemorySource &s) { s.Logs().rows[3][0] = Value::Integer(3); },
                            "LogBook, ID 3, column ID: the key 3 appears in 2 rows (rows 1, 4 of the table)", 2},
                    Refusal{"TextForAge", [](MemorySource &s) { s.Patients().rows[0][3] = T("35"); },
                            "PatientProfile, ID 1, column Age: a text (\"35\") where a number belongs"},
                    Refusal{"TextForCellNo", [](MemorySource &s) { s.Patients().rows[1][6] = T("0300 1234567"); },
                            "PatientProfile, ID 7, column CellNo: a text (\"0300 1234567\") where a number belongs"},
                    Refusal{"TextForAmount", [](MemorySource &s) { s.Logs().rows[1][5] = T("1,500"); },
                            "LogBook, ID 40000, column Amount: a text (\"1,500\") where a number belongs"},
                    Refusal{"TextForPatientId", [](MemorySource &s) { s.Logs().rows[0][1] = T("7"); },
                            "LogBook, ID 3, column PatientID: a text (\"7\") where a whole number belongs"},
                    Refusal{"NumberForName", [](MemorySource &s) { s.Patients().rows[0][1] = Value::Integer(12); },
                            "PatientProfile, ID 1, column patientname: a whole number (12) where a text belongs"},
                    Refusal{"NumberForYesNo", [](MemorySource &s) { s.Logs().rows[0][4] = Value::Integer(-1); },
                            "LogBook, ID 3, column Status: a whole number (-1) where a yes/no value belongs"},
                    Refusal{"TextForDate", [](MemorySource &s) { s.Logs().rows[0][2] = T("23-Mar-2014"); },
                            "LogBook, ID 3, column Dated: a text (\"23-Mar-2014\") where a date belongs"},
                    Refusal{"UnreadableDate",
                            [](MemorySource &s) {
                                // A value the reader could not represent carries its own
                                // explanation, and the import gives that text as the reason
                                // unchanged.
                                s.Logs().rows[2][2] =
                                    Value::Unrepresentable("a date outside the years 100 to 9999 (stored as 3000000)");
                            },
                            "LogBook, ID 10, column Dated: a date outside the years 100 to 9999 (stored as 3000000)"},
                    Refusal{"CurrencyBeyondADouble",
                            [](MemorySource &s) { s.Logs().rows[0][5] = Value::Currency(9007199254740993); },
                            "LogBook, ID 3, column Amount: a currency amount (900719925474.0993) has more digits than the new "
                            "file keeps"}),
    [](const testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// Each kind of fault hits a different row here, so the counts can be followed: one patient and
// three of the four log entries are bad.
TEST_F(ClinicImportTest, SkipBadRowsImportsTheRestAndListsEverySkippedRow)
{
    source.Patients().rows[0][3] = T("THIRTY");
    source.Logs().rows[3][0] = Value::Integer(3); // both rows with id 3 go: neither can be told the real one
    source.Logs().rows[2][2] = Value::Unrepresentable("a date outside the years 100 to 9999 (stored as 3000000)");
    // The strict import counts 1 + 3 = 4 bad rows. It leaves no file behind, so the second import
    // can write to the same path without force.
    EXPECT_TRUE(FailureOf([&] { ImportClinic(source, Options()); }).contains("4 rows in all have problems."));

    const ImportResult result = ImportClinic(source, Options(true));
    EXPECT_EQ(result.patients, 2);
    EXPECT_EQ(result.logs, 1);
    std::vector<QString> skipped;
    for (const SkippedRow &row : result.skipped)
        skipped.push_back(row.Describe());
    // Skipped rows are listed patients first, then in table order. The two entries with id 3 are
    // rows 1 and 4, so id 10 in row 3 stands between them, and each of the pair names both
    // positions.
    EXPECT_EQ(skipped,
              (std::vector<QString>{"PatientProfile, ID 1, column Age: a text (\"THIRTY\") where a number belongs",
                                    "LogBook, ID 3, column ID: the key 3 appears in 2 rows (rows 1, 4 of the table)",
                                    "LogBook, ID 10, column Dated: a date outside the years 100 to 9999 (stored as 3000000)",
                                    "LogBook, ID 3, column ID: the key 3 appears in 2 rows (rows 1, 4 of the table)"}));
    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    EXPECT_EQ(Rows(connection, "SELECT ID FROM PatientProfile ORDER BY ID"),
              (std::vector<QVariantList>{{qint64(7)}, {qint64(32767)}}));
    EXPECT_EQ(Rows(connection, "SELECT id FROM LogBook"), (std::vector<QVariantList>{{qint64(40000)}}));
}

TEST_F(ClinicImportTest, ARefusedFileLacksATableOrColumn)
{
    // Renaming the heading is enough; the rows keep their width, and the missing column is
    // reported before any value is looked at.
    source.Patients().columns[7] = "Town";
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, Options()); }),
              "The table PatientProfile of the Access file has no column City.");
    // City is still missing at this point, yet the message is about LogBook: that both tables
    // exist is checked before their columns are.
    source.tables.pop_back();
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, Options()); }),
              "clinic.mdb has no LogBook table; it is not the practice's database.");
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(ClinicImportTest, ListsColumnsThatHaveNoPlaceInTheNewFile)
{
    // Every row gets a value for the extra column too, so that rows and headings stay equally
    // wide. The column is reported as Table.Column and does not stop the import.
    source.Patients().columns << "Photo";
    for (auto &row : source.Patients().rows)
        row.push_back(Null);
    EXPECT_EQ(ImportClinic(source, Options()).ignoredColumns, QStringList{"PatientProfile.Photo"});
}

// The file is compared with the Access file read a second time; a difference
// leaves nothing behind.
TEST_F(ClinicImportTest, VerificationCatchesAFileThatChangedBetweenReads)
{
    // The first read is untouched, so the new file holds the full advice, and only the comparison
    // meets the shorter one.
    source.onRead = [](Table &table, int read) {
        if (read == 2 && table.name == "LogBook")
            table.rows[0][3] = T("REST");
    };
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, Options()); }),
              "Verification failed: LogBook, id 3, column Advices: the new file holds a text (\"REST.\r\nDRINK WATER; "
              "IT'S 100% SURE\"), the Access file read again gives a text (\"REST\"); nothing was imported.");
    EXPECT_TRUE(Files().isEmpty());

    // A fresh source also resets the read counters. Otherwise the counts of the first import would
    // run on, and read 2 would no longer be the verifying read.
    source = ClinicSource();
    // Dropping the last patient, ID 32767, covers the other kind of difference: a row that is in
    // the new file but not in the second read.
    source.onRead = [](Table &table, int read) {
        if (read == 2 && table.name == "PatientProfile")
            table.rows.pop_back();
    };
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, Options()); }),
              "Verification failed: PatientProfile, ID 32767: the row is in the new file, not in the Access file read "
              "again; nothing was imported.");
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(ClinicImportTest, AFailureInTheMiddleLeavesNoFile)
{
    // The progress callback runs inside the import, so throwing from it stands in for a failure at
    // that stage. The exception must reach the caller with its own text, and the unfinished file
    // must be gone.
    ImportOptions options = Options();
    options.progress = [](const QString &line) {
        if (line.startsWith("Writing LogBook"))
            throw Failure("disk full");
    };
    EXPECT_EQ(FailureOf([&] { ImportClinic(source, options); }), "disk full");
    EXPECT_TRUE(Files().isEmpty());
}

// A crash while writing leaves only the temporary file, which the next
// import removes.
TEST_F(ClinicImportTest, ACrashInTheMiddleLeavesNoMainMdb)
{
    ImportOptions options = Options();
    // Ends the process at once, without unwinding the stack, so no destructor or catch block of
    // the import gets a chance to remove its file.
    options.progress = [](const QString &line) {
        if (line.startsWith("Writing LogBook"))
            _exit(3);
    };
    // The import runs in a child process, which is the one that exits with 3. The folder on disk
    // is shared with it, so the test can then look at what the child left there.
    EXPECT_EXIT(ImportClinic(source, options), testing::ExitedWithCode(3), "");
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QFileInfo::exists(TemporaryImportPath(output)));

    // No force is needed: the interrupted import never made Main.mdb, and its leftover temporary
    // file does not count as an existing output.
    ImportClinic(source, Options());
    EXPECT_EQ(Files(), QStringList{"Main.mdb"});
}

TEST_F(ClinicImportTest, AnExistingFileIsReplacedOnlyWhenForcedAndIsCopiedAsideFirst)
{
    {
        QFile existing(output);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        // This is not a database at all, so replacing it must work without opening it or knowing
        // its password.
        existing.write("the practice's current file");
    }
    EXPECT_TRUE(FailureOf([&] { ImportClinic(source, Options()); }).contains("already exists"));
    EXPECT_EQ(Files(), QStringList{"Main.mdb"});

    const ImportResult result = ImportClinic(source, Options(false, true));
    // The name ends in a date of eight digits and a time of six. Only its shape is checked, since
    // the moment of the import varies.
    EXPECT_TRUE(QRegularExpression(R"(/Main\.mdb\.bak-\d{8}-\d{6}$)").match(result.copiedAside).hasMatch())
        << result.copiedAside.toStdString();
    QFile aside(result.copiedAside);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The copy must hold the old bytes exactly, while the output path now opens as the new
    // database.
    EXPECT_EQ(aside.readAll(), "the practice's current file");
    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    EXPECT_EQ(Rows(connection, "SELECT COUNT(*) FROM PatientProfile")[0][0], qint64(3));
}

} // namespace

namespace {

// Values the new file keeps differently are carried without a failure and,
// when they change, listed: -0 becomes 0; a time with milliseconds goes to
// the nearest second.
TEST_F(ClinicImportTest, EdgeValuesAreCarriedOrListed)
{
    source.Patients().rows[0][3] = Value::Double(-0.0);
    // The three times round differently. 15.250 goes down to 15 seconds. 23:59:59.600 goes up past
    // midnight and becomes the next day, 24 March. The last one would go up into the year 10000,
    // so it stays at the last second of 9999.
    source.Logs().rows[0][2] = Value::Date({2014, 3, 23}, QTime(10, 30, 15, 250));
    source.Logs().rows[1][2] = Value::Date({2014, 3, 23}, QTime(23, 59, 59, 600));
    source.Logs().rows[2][2] = Value::Date({9999, 12, 31}, QTime(23, 59, 59, 999));
    source.Logs().rows[3][5] = Value::Double(-0.0);
    const ImportResult result = ImportClinic(source, Options());
    std::vector<QString> rounded;
    for (const RoundedValue &value : result.rounded)
        rounded.push_back(value.Describe());
    // Only the three times are listed, in table order and not by id; the two -0 values are carried
    // without an entry.
    EXPECT_EQ(rounded,
              (std::vector<QString>{"LogBook, ID 3, column Dated: 2014-03-23 10:30:15.250 kept as 2014-03-23 10:30:15",
                                    "LogBook, ID 40000, column Dated: 2014-03-23 23:59:59.600 kept as 2014-03-24",
                                    "LogBook, ID 10, column Dated: 9999-12-31 23:59:59.999 kept as 9999-12-31 23:59:59"}));

    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    EXPECT_EQ(Rows(connection, "SELECT Age FROM PatientProfile WHERE ID = 1")[0][0], QVariant(0.0));
    EXPECT_EQ(Rows(connection, "SELECT Amount FROM LogBook WHERE id = 250")[0][0], QVariant(0.0));
    // In id order: 3, 10, 250, 40000. The time rounded up to midnight has no time part left, so it
    // is read back as a plain date.
    EXPECT_EQ(Rows(connection, "SELECT Dated FROM LogBook ORDER BY id"),
              (std::vector<QVariantList>{{QDateTime(QDate(2014, 3, 23), QTime(10, 30, 15))},
                                         {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59))},
                                         {QDate(1897, 4, 4)},
                                         {QDate(2014, 3, 24)}}));
}

// A skipped entry's number is never given to a new one, even when it was the
// largest.
TEST_F(ClinicImportTest, NumberingGoesOnAfterSkippedRows)
{
    source.Logs().rows[1][5] = T("1,500"); // id 40000, the largest, is skipped
    const ImportResult result = ImportClinic(source, Options(true));
    ASSERT_EQ(result.skipped.size(), 1u);
    engine::Connection connection;
    connection.OpenFile(output, NewPassword);
    // The new file holds no entry 40000, so the numbering cannot come from the rows in it: the
    // import has to carry the largest id over from the source.
    connection.Execute("INSERT INTO LogBook (PatientID, Status) VALUES (1, 0)");
    EXPECT_EQ(Rows(connection, "SELECT MAX(id) FROM LogBook")[0][0], qint64(40001));

    // Every entry skipped: still after the largest.
    for (auto &row : source.Logs().rows)
        row[4] = Value::Integer(2);
    // Force is needed because Main.mdb exists from the import above. LogBook ends up empty as in
    // AnEmptyLogBookStartsNumberingAtOne, but here the source did have ids, so the next entry is
    // 40001 and not 1.
    ImportClinic(source, Options(true, true));
    engine::Connection again;
    again.OpenFile(output, NewPassword);
    again.Execute("INSERT INTO LogBook (PatientID, Status) VALUES (1, 0)");
    EXPECT_EQ(Rows(again, "SELECT id FROM LogBook"), (std::vector<QVariantList>{{qint64(40001)}}));
}

} // namespace
