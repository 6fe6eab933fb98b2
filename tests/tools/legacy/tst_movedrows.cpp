// Rows that Access moved to another page (and moved again), deleted rows
// whose key a live row holds again, freed slots given to later rows, and
// tables grown or cut after rows were written, in every arrangement: each
// file is read back to the values written, imported, and, with a known
// reader fault brought back, refused naming the table and the key (never
// imported wrong).
#include "core/engine/engine.h"
#include "jetwriter.h"
#include "legacytestsupport.h"
#include "tools/legacy/clinicimport.h"
#include "tools/legacy/mdbreader.h"
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace legacy;
using jetwriter::Layout;
using jetwriter::MoveTo;

namespace {

std::vector<int> Every(int step, int from, int to)
{
    std::vector<int> keys;
    for (int k = from; k <= to; k += step)
        keys.push_back(k);
    return keys;
}

struct RowLayoutCase
{
    const char *name;
    Layout patients;
    Layout logs;
    // What the import says of the reader fault, when it shows here: the
    // verification, or the reader finding a pointer where it expected a row.
    const char *faultShows = nullptr;
    int jetVersion = 4;
    // How LogBook grew: columns added after rows were written, a column dropped.
    int logsBeforeAddedColumns = 0;
    bool logDroppedColumn = false;
};

void PrintTo(const RowLayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class RowLayouts : public testing::TestWithParam<RowLayoutCase>
{
protected:
    QTemporaryDir dir;
    jetwriter::ClinicFile file;
    QString path = dir.filePath("clinic.mdb");

    void SetUp() override
    {
        REQUIRE_SAMPLES();
        file.jetVersion = GetParam().jetVersion;
        file.firstPagesFrom = Sample(file.jetVersion == 3 ? "jackcess_testV1997.mdb" : "jackcess_testV2000.mdb");
        file.patients = 60;
        file.logs = 120;
        file.oneRowMemoEvery = 10;  // memo values on moved rows, in a long-value row
        file.chainedMemoEvery = 25; // and in a chain of them
        file.patientLayout = GetParam().patients;
        file.logLayout = GetParam().logs;
        file.logsBeforeAddedColumns = GetParam().logsBeforeAddedColumns;
        file.logDroppedColumn = GetParam().logDroppedColumn;
        jetwriter::Write(path, file);
    }

    ImportOptions Options(const QString &name)
    {
        ImportOptions options;
        options.output = dir.filePath(name);
        options.password = "n3w-Pass";
        return options;
    }
};

TEST_P(RowLayouts, ReadBackAsWrittenAndImport)
{
    MdbSource source(path);
    ASSERT_EQ(source.JetVersion(), GetParam().jetVersion);
    EXPECT_EQ(jetwriter::FirstDifference(source, file), "");

    // The import checks the rows read against the pages, and the new file against them.
    const ImportResult result = ImportClinic(source, Options("Main.mdb"));
    EXPECT_EQ(result.patients, file.patients);
    EXPECT_EQ(result.logs, file.logs + 1);
    EXPECT_TRUE(result.skipped.empty());
}

TEST_P(RowLayouts, AReaderFaultIsCaughtNamingTableAndKey)
{
    MdbSource source(path);
    source.InjectFault(MdbSource::Fault::StaleCurrentPage);
    const QString failure = FailureOf([&] { ImportClinic(source, Options("Faulty.mdb")); });
    if (!GetParam().faultShows) {
        EXPECT_EQ(failure, "(no failure)"); // the fault needs two moved rows into one page, or a next page
        return;
    }
    EXPECT_TRUE(QRegularExpression("^(Verification failed: (PatientProfile, ID|LogBook, id) \\d+: |The table "
                                   "(PatientProfile|LogBook) has a damaged row.* \\(the row after (ID|id) \\d+\\))")
                    .match(failure)
                    .hasMatch())
        << failure.toStdString();
    EXPECT_TRUE(failure.contains(GetParam().faultShows)) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Faulty.mdb")));
}

const char *const Swapped = "the row read is not a live row of the Access file";
const char *const ReadTwice = "the row was read 2 times, the Access file holds it once";
const char *const SlotBeyondThePage = "has a damaged row pointer (the row after";

INSTANTIATE_TEST_SUITE_P(
    Arrangements, RowLayouts,
    testing::Values(
        RowLayoutCase{"OneMovedRowToTheNextPage", Layout{8, {3}, MoveTo::NextPage}, Layout{}, SlotBeyondThePage},
        RowLayoutCase{"OneMovedRowToAnEarlierPage", Layout{8, {20}, MoveTo::EarlierPage}, Layout{}},
        RowLayoutCase{"OneMovedRowToTheLastPage", Layout{8, {5}, MoveTo::LastPage}, Layout{}},
        RowLayoutCase{"MovedWithinItsOwnPage", Layout{8, {2, 4}, MoveTo::EarlierPage}, Layout{}},
        RowLayoutCase{"SeveralIntoOneEarlierPage", Layout{8, {10, 11, 13, 14}, MoveTo::EarlierPage, 3}, Layout{},
                      SlotBeyondThePage},
        RowLayoutCase{"SeveralIntoTheLastPage", Layout{8, {1, 9, 10, 30, 59}, MoveTo::LastPage, 2}, Layout{}, ReadTwice},
        RowLayoutCase{"ManyInOneTable", Layout{8, Every(3, 1, 60), MoveTo::NextPage, 2},
                      Layout{6, Every(4, 2, 120), MoveTo::NextPage, 2}, SlotBeyondThePage},
        RowLayoutCase{"MovedRowsWithMemoValues", Layout{},
                      Layout{6, {10, 20, 25, 50, 51, 75, 100, 101}, MoveTo::EarlierPage, 2}, Swapped},
        RowLayoutCase{"MovedRowsWithMemoValuesToTheNextPage", Layout{}, Layout{6, {10, 25, 50, 100}, MoveTo::NextPage},
                      SlotBeyondThePage},
        RowLayoutCase{"DeletedRowsWhoseKeyIsUsedAgain", Layout{8, {}, MoveTo::NextPage, 3},
                      Layout{6, {}, MoveTo::NextPage, 3}},
        RowLayoutCase{"DeletedAndMovedOnEveryPage", Layout{5, Every(5, 3, 60), MoveTo::LastPage, 2},
                      Layout{5, Every(5, 1, 120), MoveTo::EarlierPage, 2}, SlotBeyondThePage},
        RowLayoutCase{"Jet3SeveralIntoOneEarlierPage", Layout{8, {10, 11, 13, 14}, MoveTo::EarlierPage, 3}, Layout{},
                      SlotBeyondThePage, 3},
        RowLayoutCase{"Jet3MovedRowsWithMemoValuesToTheNextPage", Layout{},
                      Layout{6, {10, 25, 50, 100}, MoveTo::NextPage}, SlotBeyondThePage, 3},
        RowLayoutCase{"Jet3DeletedAndMovedOnEveryPage", Layout{5, Every(5, 3, 60), MoveTo::LastPage, 2},
                      Layout{5, Every(5, 1, 120), MoveTo::EarlierPage, 2}, SlotBeyondThePage, 3},
        RowLayoutCase{"ColumnsAddedAfterRowsWereWritten", Layout{}, Layout{}, nullptr, 4, 30},
        RowLayoutCase{"Jet3ColumnsAddedAfterRowsWereWritten", Layout{}, Layout{}, nullptr, 3, 30},
        RowLayoutCase{"AddedColumnsOnMovedAndDeletedRows", Layout{},
                      Layout{6, {10, 25, 40, 50, 75, 100}, MoveTo::EarlierPage, 2}, nullptr, 4, 30},
        RowLayoutCase{"AColumnDropped", Layout{}, Layout{6, {}, MoveTo::NextPage, 2}, nullptr, 4, 0, true},
        RowLayoutCase{"Jet3AColumnDroppedAndColumnsAdded", Layout{}, Layout{}, nullptr, 3, 30, true},
        RowLayoutCase{"AFreedSlotReused", Layout{8, {}, MoveTo::NextPage, 2, true},
                      Layout{6, {}, MoveTo::NextPage, 0, true}},
        RowLayoutCase{"Jet3AFreedSlotReused", Layout{8, {}, MoveTo::NextPage, 2, true},
                      Layout{6, {}, MoveTo::NextPage, 0, true}, nullptr, 3},
        RowLayoutCase{"MovedAgain", Layout{8, {3, 12, 20}, MoveTo::NextPage, 0, false, true},
                      Layout{6, {10, 25, 50}, MoveTo::LastPage, 1, false, true}, ReadTwice},
        RowLayoutCase{"MovedAgainIntoAReusedSlot", Layout{8, {3, 12, 20}, MoveTo::EarlierPage, 1, true, true}, Layout{}}),
    [](const testing::TestParamInfo<RowLayoutCase> &info) { return info.param.name; });

} // namespace
